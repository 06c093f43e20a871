#pragma once
// Calls that make something the library's stop ends and frees (devices, P2P
// devices) run only while the library is running: from the start of its stop
// they are refused at once, and the stop waits for those already under way
// once nothing of theirs can keep them waiting any more.

// Admits a call while the library is running; counted until destroyed.
class LibraryCall {
public:
  LibraryCall();
  ~LibraryCall();
  LibraryCall(const LibraryCall&) = delete;
  LibraryCall& operator=(const LibraryCall&) = delete;
  // False when the library is not running: the call does nothing.
  bool admitted() const { return admitted_; }

private:
  bool admitted_;
};

// Library start, once everything is started: calls are admitted from then on.
void LibraryCallsOpen();
// Start of the library's stop: calls that come from then on are refused.
void LibraryCallsClose();
// Waits for the admitted calls still under way to return. The stop calls it
// after the client manager is gone, which ends their waits for the P2P
// service, and before it frees the devices.
void LibraryCallsDrain();
