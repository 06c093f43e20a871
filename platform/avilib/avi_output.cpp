// The AVI muxer's output: memory until committed, then the file.
#include "platform/avilib/avi_output.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <new>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {

// The muxer's own buffer in front of ours: its header (some 10 KiB) fits whole.
constexpr int kMuxerBufferSize = 64 * 1024;
// The first bytes of the file are kept: the header lies in them.
constexpr int64_t kHeadBytes = 64 * 1024;

}  // namespace

std::unique_ptr<AviOutput> AviOutput::Open(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::unique_ptr<AviOutput> out(new (std::nothrow) AviOutput(fd));
  if (!out) {
    close(fd);
    return nullptr;
  }
  out->sync_ = DiskSync::Follow(fd);
  auto* buffer = static_cast<unsigned char*>(av_malloc(kMuxerBufferSize));
  if (!buffer) return nullptr;
  out->io_ = avio_alloc_context(buffer, kMuxerBufferSize, 1, out.get(), nullptr, &AviOutput::OnWrite,
                                &AviOutput::OnSeek);
  if (!out->io_) {
    av_free(buffer);
    return nullptr;
  }
  return out;
}

AviOutput::~AviOutput() {
  if (io_) {
    av_freep(&io_->buffer);  // the context may have replaced the one it was given
    avio_context_free(&io_);
  }
  if (fd_ >= 0) close(fd_);
}

#if defined(FF_API_AVIO_WRITE_NONCONST) && !FF_API_AVIO_WRITE_NONCONST
int AviOutput::OnWrite(void* opaque, const uint8_t* bytes, int length) {
#else
int AviOutput::OnWrite(void* opaque, uint8_t* bytes, int length) {
#endif
  auto* self = static_cast<AviOutput*>(opaque);
  if (length <= 0) return 0;
  if (self->pending_.empty()) self->pending_at_ = self->position_;
  try {
    if (self->position_ < kHeadBytes) {
      const auto from = static_cast<size_t>(self->position_);
      const size_t count = std::min(static_cast<size_t>(length), static_cast<size_t>(kHeadBytes) - from);
      if (self->head_.size() < from + count) self->head_.resize(from + count);
      std::copy(bytes, bytes + count, self->head_.begin() + static_cast<long>(from));
    }
    self->pending_.insert(self->pending_.end(), bytes, bytes + length);
  } catch (const std::bad_alloc&) {
    return AVERROR(ENOMEM);
  }
  self->position_ += length;
  self->end_ = std::max(self->end_, self->position_);
  return length;
}

int64_t AviOutput::OnSeek(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<AviOutput*>(opaque);
  if (whence & AVSEEK_SIZE) return self->end_;
  int64_t target;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = self->position_ + offset; break;
    case SEEK_END: target = self->end_ + offset; break;
    default: return AVERROR(EINVAL);
  }
  if (target < 0) return AVERROR(EINVAL);
  // Pending bytes belong where they were written: they go first.
  if (!self->WritePending()) return AVERROR(EIO);
  self->position_ = target;
  ++self->repositionings_;
  return target;
}

bool AviOutput::WritePending() {
  if (failed_) return false;
  size_t done = 0;
  while (done < pending_.size()) {
    const ssize_t n = pwrite(fd_, pending_.data() + done, pending_.size() - done,
                             static_cast<off_t>(pending_at_ + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  committed_end_ = std::max(committed_end_, pending_at_ + static_cast<int64_t>(done));
  pending_.clear();
  return true;
}

bool AviOutput::Commit() {
  avio_flush(io_);
  if (io_->error < 0) failed_ = true;
  return WritePending();
}

bool AviOutput::PatchWord(int64_t offset, uint32_t value) {
  if (failed_) return false;
  const uint8_t word[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                           static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  ssize_t n;
  do n = pwrite(fd_, word, sizeof word, static_cast<off_t>(offset));
  while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof word)) failed_ = true;
  return !failed_;
}

bool AviOutput::Close() {
  const bool ok = Commit();
  const bool closed = close(fd_) == 0;
  fd_ = -1;
  sync_.reset();  // after the last write
  return ok && closed;
}
