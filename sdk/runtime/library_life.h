#pragma once
// The library's life, in one place: whether it runs, which calls it admits,
// what its end waits for, and which threads are inside the application's code.
//
// ZRCliInit starts the library and ZRCliUnInit ends it, any number of times in
// a process. Starts and ends are serialised. Each runs with no lock held (the
// life `kStarting` or `kEnding`): an end joins the library's threads and a
// start joins those left to end by themselves, and such a thread may be inside
// the application's callback, calling ZRCliInit or ZRCliUnInit itself. A call
// from inside the application's code never waits for an end (it returns at
// once) nor makes a start wait for it (ZRCliInit returns at once during a
// start, which brings the library up); a call from an application thread
// waits for the start or end under way to finish.
//
// What an end waits for, in order:
//   1. admission closes: calls that make something the end frees (a device, a
//      P2P device, a play) are refused from here on;
//   2. the layers stop (the caller's stop function, which waits for the
//      admitted calls still under way at the point where nothing of theirs
//      can keep them waiting: WaitAdmittedCalls);
//   3. from an application thread, the deliveries still owed (events queued
//      before the end, dispatch threads left to end by themselves) finish, so
//      that nothing is delivered after ZRCliUnInit returns;
//   4. the life is `kDown`; a start waiting meanwhile goes on.
//
// From a start to the end of its end the library's threads may run, and so
// may every owed delivery: both count as parts that run threads, under the one
// rule for what an exit leaves alone (platform/win32/library_threads.h).

enum class LibraryLife { kDown, kStarting, kUp, kEnding };

// Starts the library: `start_layers` returns false when nothing was started.
// Nothing happens when the library runs already, or when called from inside
// the application's code during a start or an end. Admission opens once the
// layers have started.
void LibraryStart(bool (*start_layers)());
// Ends the library: `stop_layers` runs once admission is closed, with no lock
// held; nothing of it runs unless the library was up.
void LibraryEnd(void (*stop_layers)());
// True from the end of a start to the beginning of the next end.
bool LibraryRunning();

// Admits a call that makes something the library's end must free, while the
// library runs and its end has not begun; counted until destroyed.
class AdmittedCall {
public:
  AdmittedCall();
  ~AdmittedCall();
  AdmittedCall(const AdmittedCall&) = delete;
  AdmittedCall& operator=(const AdmittedCall&) = delete;
  // False when the library does not admit calls: the call does nothing.
  bool admitted() const { return admitted_; }

private:
  bool admitted_;
};
// Whether calls are admitted now. A registry that files what such a call
// makes under a lock of its own asks it under that lock: the end closes
// admission before it takes that lock to empty the registry, so nothing is
// filed after the registry is emptied.
bool LibraryAdmitsCalls();
// The end's wait for the admitted calls still under way.
void WaitAdmittedCalls();

// A delivery the library owes the application beyond the object that queued
// it: an event queued with its user's reference, a dispatch thread that
// nobody joins. Counted from DeliveryOwed to DeliveryDone.
void DeliveryOwed();
void DeliveryDone();
// Waits until no delivery is owed. Never call it from a thread that delivers.
void WaitOwedDeliveries();

// Marks the calling thread as running the application's code for the scope's
// life: every call from the library into the application (its callback, a
// search callback) is made inside one. An end or a start asks it to know that
// its caller is one of the library's threads and must not be waited for.
class AppCallbackScope {
public:
  AppCallbackScope();
  ~AppCallbackScope();
  AppCallbackScope(const AppCallbackScope&) = delete;
  AppCallbackScope& operator=(const AppCallbackScope&) = delete;
};
// True inside an AppCallbackScope on this thread.
bool zr_in_app_callback();
