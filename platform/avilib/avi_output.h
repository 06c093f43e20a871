#pragma once
// The file under the AVI muxer. The muxer writes into memory; its bytes reach
// the file only when the writer commits them, which it does between frames,
// so that a process cut at any moment leaves whole chunks in the file and
// never half a frame. Positioning (the muxer patches its header when it
// finishes) first commits what is pending. What reached the file is synced to
// the disk in the background (see disk_sync.h), never by the writer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
}

#include "platform/avilib/disk_sync.h"

class AviOutput {
public:
  // Null when the file cannot be made (or memory is short).
  static std::unique_ptr<AviOutput> Open(const char* path);
  ~AviOutput();
  AviOutput(const AviOutput&) = delete;
  AviOutput& operator=(const AviOutput&) = delete;

  // The context to give the muxer (it stays this object's).
  AVIOContext* io() const { return io_; }
  // Everything the muxer wrote so far goes to the file. False once a write
  // failed (then and on every later call).
  bool Commit();
  // Bytes the muxer wrote so far, and the end of what reached the file.
  int64_t written() const { return avio_tell(io_); }
  int64_t committed() const { return committed_end_; }
  // How often the muxer repositioned the output.
  int repositionings() const { return repositionings_; }
  // A little-endian 32-bit word written straight into the file at `offset`.
  bool PatchWord(int64_t offset, uint32_t value);
  // What reached the file so far is to reach the disk, without waiting for it.
  void RequestSync() {
    if (sync_) sync_->Request();
  }
  // The file's first bytes (up to 64 KiB) as the muxer wrote them: where its
  // header is.
  const std::vector<uint8_t>& head() const { return head_; }
  // Commits the rest and closes the file: false when anything failed. Its
  // last sync runs in the background: the close does not wait for the disk.
  bool Close();

private:
  explicit AviOutput(int fd) : fd_(fd) {}
  // libavformat's callbacks; `opaque` is this object.
#if defined(FF_API_AVIO_WRITE_NONCONST) && !FF_API_AVIO_WRITE_NONCONST
  static int OnWrite(void* opaque, const uint8_t* bytes, int length);
#else
  static int OnWrite(void* opaque, uint8_t* bytes, int length);
#endif
  static int64_t OnSeek(void* opaque, int64_t offset, int whence);
  bool WritePending();

  int fd_ = -1;
  std::unique_ptr<DiskSync> sync_;  // null: the file is not synced (a FIFO)
  AVIOContext* io_ = nullptr;
  std::vector<uint8_t> head_;
  std::vector<uint8_t> pending_;  // written by the muxer, not yet in the file
  int64_t pending_at_ = 0;        // file offset of pending_'s first byte
  int64_t position_ = 0;          // where the muxer's next bytes go
  int64_t end_ = 0;               // the file's size once everything is committed
  int64_t committed_end_ = 0;     // the file's size now
  int repositionings_ = 0;
  bool failed_ = false;
};
