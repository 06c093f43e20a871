/*
 * Keeps a circular byte store with a cursor, notification offsets and held spans. A worker thread,
 * started in the constructor, moves the cursor while the buffer runs. With a paced backend the
 * thread hands over one period at a time and blocks in Transfer. Otherwise it wakes every 2 ms,
 * and Tick moves as many bytes as the clock says are due since the last anchor. Spans held between
 * Lock and Unlock play as silence and are not overwritten by capture. lock_ guards the shared
 * state, and the registry lock is always taken before a buffer's lock.
 */
#include "platform/dsound/loop_buffer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <set>

#include "platform/dsound/hooks.h"
#include "platform/win32/sync.h"

namespace zrdsound {
namespace {

// When set, ClockNow answers g_manual_now and cursors move only through AdvanceClock.
std::atomic<bool> g_manual_clock{false};
std::atomic<uint64_t> g_manual_now{0};

// Live buffers, so that the manual clock can move them all. Lock order:
// this registry, then a buffer's lock.
std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}
std::set<LoopBuffer*>& Registry() {
  static std::set<LoopBuffer*> buffers;
  return buffers;
}

// The unpaced thread wakes at most this often, so each cursor step covers about 2 ms of frames.
constexpr auto kClockStep = std::chrono::milliseconds(2);

}  // namespace

// Answers microseconds from the steady clock, or the manual clock's value when it is on.
uint64_t ClockNow() {
  if (g_manual_clock) return g_manual_now;
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

LoopBuffer::LoopBuffer(bool capture, const WAVEFORMATEX& format, DWORD bytes,
                       std::unique_ptr<Backend> backend)
    : capture_(capture),
      format_(format),
      backend_(std::move(backend)),
      storage_(bytes, SilenceByte(format)) {
  // One period is 10 ms of frames (at least one frame), capped at the buffer size rounded down to
  // whole frames. At 48000 Hz 16-bit stereo that is 480 frames times 4, or 1920 bytes; a 1000-byte
  // buffer caps it at 1000.
  DWORD frames = std::max<DWORD>(1, format.nSamplesPerSec / 100);
  period_ = std::min<DWORD>(frames * format.nBlockAlign, bytes - bytes % format.nBlockAlign);
  // Rounding gives zero only for a buffer smaller than one frame; the whole buffer then serves as
  // the period.
  if (period_ == 0) period_ = bytes;
  scratch_.resize(period_);
  {
    std::lock_guard<std::mutex> guard(RegistryLock());
    // Registered before the thread starts, so AdvanceAll can reach the buffer from the start.
    Registry().insert(this);
  }
  // Started last, because the thread body reads the members set above.
  thread_ = std::thread([this] { Run(); });
}

// Unregisters first, so AdvanceAll cannot Tick a buffer that is being destroyed. quit_ is then set
// under lock_ and the thread joined; the registry lock is already released by then.
LoopBuffer::~LoopBuffer() {
  {
    std::lock_guard<std::mutex> guard(RegistryLock());
    Registry().erase(this);
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

HRESULT LoopBuffer::SetNotificationPositions(DWORD count, const DSBPOSITIONNOTIFY* positions) {
  // A count of 0 clears every position.
  if (count > 0 && !positions) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> guard(lock_);
  // Positions can only be changed while the buffer is stopped.
  if (running_) return DSERR_INVALIDCALL;
  for (DWORD i = 0; i < count; ++i) {
    if (!positions[i].hEventNotify) return DSERR_INVALIDPARAM;
    // A single bad entry rejects the whole set and leaves the earlier positions in place.
    if (positions[i].dwOffset != DSBPN_OFFSETSTOP && positions[i].dwOffset >= storage_.size()) {
      return DSERR_INVALIDPARAM;
    }
  }
  positions_.assign(positions, positions + count);
  return DS_OK;
}

void LoopBuffer::GetPositions(DWORD* device, DWORD* ahead) {
  std::lock_guard<std::mutex> guard(lock_);
  if (device) *device = cursor_;
  // For playback this is the cursor plus one period, wrapped. For example, with a 4000-byte
  // buffer, cursor 3000 and period 1920, the value is 920.
  if (ahead) *ahead = static_cast<DWORD>((cursor_ + (capture_ ? 0 : period_)) % storage_.size());
}

HRESULT LoopBuffer::SetPosition(DWORD position) {
  std::lock_guard<std::mutex> guard(lock_);
  if (position >= storage_.size()) return DSERR_INVALIDPARAM;
  // Rounds down to a whole frame: with an align of 4, 1003 becomes 1000. The anchor and moved_ are
  // reset so Tick counts from this moment.
  cursor_ = position - position % format_.nBlockAlign;
  anchor_us_ = ClockNow();
  moved_ = 0;
  return DS_OK;
}

void LoopBuffer::Start(bool looping) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    looping_ = looping;
    if (running_) return;
    // Only a fresh start resets the clock anchor; the looping mode was already updated above
    // either way.
    running_ = true;
    anchor_us_ = ClockNow();
    moved_ = 0;
  }
  // Wakes the worker thread from its stopped wait.
  wake_.notify_all();
}

void LoopBuffer::Stop() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!running_) return;
  running_ = false;
  // Fires the stop events under lock_; the cursor stays where the buffer stopped.
  FireStop();
}

bool LoopBuffer::Running() {
  std::lock_guard<std::mutex> guard(lock_);
  return running_;
}

HRESULT LoopBuffer::Lock(DWORD offset, DWORD bytes, bool entire, void** region1, DWORD* bytes1,
                         void** region2, DWORD* bytes2) {
  if (!region1 || !bytes1) return DSERR_INVALIDPARAM;
  DWORD size = Size();
  // With entire set, the length becomes the whole buffer and the offset is still checked.
  if (entire) bytes = size;
  if (offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
  // first runs up to the buffer's end and second wraps to the start. With size 1000, offset 800
  // and 400 bytes, first is 200 at 800 and second is 200 at 0.
  DWORD first = std::min(bytes, size - offset);
  DWORD second = bytes - first;
  uint8_t* start2 = storage_.data();
  // The split request is consumed by any Lock that does not wrap. It splits the span only when the
  // span exceeds one frame.
  if (second == 0 && TakeSplitLock() && bytes > format_.nBlockAlign) {
    // The first half is rounded down to whole frames, with at least one frame. For 1000 bytes at
    // an align of 4, first is 500 and second is 500, starting right after it.
    first = std::max<DWORD>(format_.nBlockAlign, (bytes / 2) - (bytes / 2) % format_.nBlockAlign);
    second = bytes - first;
    start2 = storage_.data() + offset + first;
    if (!region2 || !bytes2) return DSERR_INVALIDPARAM;
  }
  // A span that wraps needs both of the second region's out pointers.
  if (second > 0 && (!region2 || !bytes2)) return DSERR_INVALIDPARAM;
  *region1 = storage_.data() + offset;
  *bytes1 = first;
  if (region2) *region2 = second ? start2 : nullptr;
  if (bytes2) *bytes2 = second;
  // storage_ is never resized after construction, so the pointers computed without the lock stay
  // valid. The lock covers only held_.
  std::lock_guard<std::mutex> guard(lock_);
  RememberLock(*region1, first);
  if (second) RememberLock(start2, second);
  return DS_OK;
}

// Each pointer must lie inside the store, and a null region must come with 0 bytes. Held spans are
// matched by their start offset alone, and the byte counts are not compared. Unlocking a region
// that was never locked still answers DS_OK.
HRESULT LoopBuffer::Unlock(void* region1, DWORD bytes1, void* region2, DWORD bytes2) {
  auto inside = [this](void* p, DWORD n) {
    if (!p) return n == 0;
    auto* b = static_cast<uint8_t*>(p);
    return b >= storage_.data() && b + n <= storage_.data() + storage_.size();
  };
  if (!region1 || !inside(region1, bytes1) || !inside(region2, bytes2)) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> guard(lock_);
  for (void* region : {region1, region2}) {
    if (!region) continue;
    auto offset = static_cast<DWORD>(static_cast<uint8_t*>(region) - storage_.data());
    held_.erase(std::remove_if(held_.begin(), held_.end(),
                               [offset](const auto& h) { return h.first == offset; }),
                held_.end());
  }
  return DS_OK;
}

// Spans are keyed by their start offset, so locking the same start again only updates its length.
void LoopBuffer::RememberLock(void* region, DWORD bytes) {
  auto offset = static_cast<DWORD>(static_cast<uint8_t*>(region) - storage_.data());
  // A region locked again without an Unlock between (one that failed) is held once.
  for (auto& h : held_) {
    if (h.first == offset) {
      h.second = bytes;
      return;
    }
  }
  held_.emplace_back(offset, bytes);
}

// Answers the length of a run from at that is either wholly held or wholly free. With a span held
// at (100, 50): from 120 for 100 bytes the run is held and 30 long; from 0 for 200 bytes it is
// free and 100 long.
DWORD LoopBuffer::RunFrom(DWORD at, DWORD bytes, bool* held) const {
  DWORD end = at + bytes;
  *held = false;
  for (const auto& [offset, length] : held_) {
    if (at >= offset && at < offset + length) {
      *held = true;
      end = std::min(end, offset + length);
    }
  }
  // When overlapping spans contain at, the run ends at the nearest of their ends.
  if (*held) return end - at;
  for (const auto& h : held_) {
    if (h.first > at && h.first < end) end = h.first;
  }
  return end - at;
}

// Captured bytes that fall in held spans are dropped, so data the client is still reading is not
// overwritten.
void LoopBuffer::FillCaptured(DWORD at, DWORD bytes, const uint8_t* source) {
  for (DWORD done = 0; done < bytes;) {
    bool held = false;
    DWORD run = RunFrom(at + done, bytes - done, &held);
    if (!held) std::memcpy(storage_.data() + at + done, source + done, run);
    done += run;
  }
}

// Held spans are sent as silence while the buffer's own bytes stay untouched.
void LoopBuffer::CopyPlayed(DWORD at, DWORD bytes, uint8_t* out) const {
  for (DWORD done = 0; done < bytes;) {
    bool held = false;
    DWORD run = RunFrom(at + done, bytes - done, &held);
    if (held) {
      std::memset(out + done, SilenceByte(format_), run);
    } else {
      std::memcpy(out + done, storage_.data() + at + done, run);
    }
    done += run;
  }
}

void LoopBuffer::SetVolume(LONG volume) {
  std::lock_guard<std::mutex> guard(lock_);
  volume_ = volume;
}

LONG LoopBuffer::GetVolume() {
  std::lock_guard<std::mutex> guard(lock_);
  return volume_;
}

// Refills the whole store with the format's silence byte: 0x80 for 8-bit PCM, 0 otherwise.
void LoopBuffer::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  std::fill(storage_.begin(), storage_.end(), SilenceByte(format_));
}

// The caller holds lock_ and keeps at + bytes within the store. Each event whose offset falls in
// [cursor, cursor + bytes) is set. Reaching the end wraps the cursor to 0: with size 4000, cursor
// 3000 and 1000 bytes, the cursor becomes 0. A non-looping buffer also stops there and fires its
// stop events.
void LoopBuffer::Advance(DWORD bytes) {
  DWORD end = cursor_ + bytes;
  for (const DSBPOSITIONNOTIFY& p : positions_) {
    if (p.dwOffset != DSBPN_OFFSETSTOP && p.dwOffset >= cursor_ && p.dwOffset < end) {
      SetEvent(p.hEventNotify);
    }
  }
  moved_ += bytes;
  if (end >= storage_.size()) {
    end = 0;
    if (!looping_) {
      running_ = false;
      FireStop();
    }
  }
  cursor_ = end;
}

void LoopBuffer::FireStop() {
  for (const DSBPOSITIONNOTIFY& p : positions_) {
    if (p.dwOffset == DSBPN_OFFSETSTOP) SetEvent(p.hEventNotify);
  }
}

void LoopBuffer::ApplyVolume(uint8_t* data, size_t bytes) {
  // A volume of 0 or above leaves the samples unchanged.
  if (volume_ >= 0) return;
  // Converts hundredths of a decibel to amplitude as 10^(volume/2000): -600 gives about 0.501. At
  // or below DSBVOLUME_MIN the gain is 0.
  float gain = volume_ <= DSBVOLUME_MIN ? 0.0f : std::pow(10.0f, volume_ / 2000.0f);
  if (format_.wBitsPerSample == 8) {
    for (size_t i = 0; i < bytes; ++i) {
      // 8-bit samples are unsigned around 128, so they are scaled about that centre.
      data[i] = static_cast<uint8_t>(128 + static_cast<int>((data[i] - 128) * gain));
    }
    return;
  }
  // 16-bit samples are little-endian; an odd trailing byte is left as it is.
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    auto s = static_cast<int16_t>(data[i] | (data[i + 1] << 8));
    auto v = static_cast<int16_t>(s * gain);
    data[i] = static_cast<uint8_t>(v);
    data[i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
  }
}

// Only unpaced backends move here. With 44100 Hz, an align of 4 and 10000 µs since the anchor, 441
// frames are due, which is 1764 bytes, less whatever moved_ already counts.
void LoopBuffer::Tick() {
  if (backend_->Paced()) return;
  std::lock_guard<std::mutex> guard(lock_);
  if (!running_) return;
  uint64_t now = ClockNow();
  // Resetting the manual clock to 0 can put now behind the anchor; nothing moves until the clock
  // passes it again.
  if (now < anchor_us_) return;
  uint64_t frames = (now - anchor_us_) * format_.nSamplesPerSec / 1000000;
  uint64_t due = frames * format_.nBlockAlign;
  // Each pass stops at the buffer's end, so Advance wraps exactly. The loop also ends early when a
  // non-looping buffer stops at its end.
  while (running_ && due > moved_) {
    DWORD n = static_cast<DWORD>(std::min<uint64_t>(due - moved_, storage_.size() - cursor_));
    for (DWORD done = 0; done < n;) {
      // Moves the bytes in pieces no larger than scratch_, which holds one period.
      DWORD part = std::min<DWORD>(n - done, static_cast<DWORD>(scratch_.size()));
      if (capture_) {
        // A failed capture Transfer is not checked; whatever scratch_ holds is stored.
        backend_->Transfer(scratch_.data(), part);
        FillCaptured(cursor_ + done, part, scratch_.data());
      } else {
        // Volume applies to what leaves, not to the buffer's content.
        CopyPlayed(cursor_ + done, part, scratch_.data());
        ApplyVolume(scratch_.data(), part);
        backend_->Transfer(scratch_.data(), part);
      }
      done += part;
    }
    Advance(n);
  }
}

// The worker thread's body until quit_ is set. It runs one of two loops, chosen once by whether
// the backend is paced.
void LoopBuffer::Run() {
  if (!backend_->Paced()) {
    std::unique_lock<std::mutex> guard(lock_);
    while (!quit_) {
      if (!running_) {
        // While stopped, the thread sleeps until Start or the destructor wakes it.
        wake_.wait(guard, [this] { return quit_ || running_; });
        continue;
      }
      // The wait ends after one clock step or at quit. The lock is released before Tick, because
      // Tick takes lock_ itself.
      wake_.wait_for(guard, kClockStep, [this] { return quit_; });
      guard.unlock();
      Tick();
      guard.lock();
    }
    return;
  }
  // A paced backend blocks in Transfer, so the cursor moves by what the device
  // has taken or given.
  std::vector<uint8_t> part(period_);
  std::unique_lock<std::mutex> guard(lock_);
  while (!quit_) {
    if (!running_) {
      wake_.wait(guard, [this] { return quit_ || running_; });
      continue;
    }
    // Never crosses the buffer's end, so Advance wraps exactly.
    DWORD n = std::min<DWORD>(period_, static_cast<DWORD>(storage_.size()) - cursor_);
    // Playback copies the bytes and advances the cursor before Transfer, so notifications fire as
    // the data is handed to the device.
    if (!capture_) {
      CopyPlayed(cursor_, n, part.data());
      ApplyVolume(part.data(), n);
      Advance(n);
    }
    // The lock is released during the blocking Transfer, so calls on the buffer do not wait for
    // the device.
    guard.unlock();
    bool ok = backend_->Transfer(part.data(), n);
    // After a device error the thread pauses 10 ms rather than retrying in a tight loop.
    if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    guard.lock();
    // Capture stores the bytes only if the buffer is still running after the transfer. n is capped
    // again because SetPosition may have moved the cursor while the lock was released.
    if (capture_ && running_ && !quit_) {
      n = std::min<DWORD>(n, static_cast<DWORD>(storage_.size()) - cursor_);
      FillCaptured(cursor_, n, part.data());
      Advance(n);
    }
  }
}

namespace test_access {
// Ticks every registered buffer on the calling thread. The registry lock is taken before each
// buffer's lock, following the stated order.
void AdvanceAll() {
  std::lock_guard<std::mutex> guard(RegistryLock());
  for (LoopBuffer* buffer : Registry()) buffer->Tick();
}
}  // namespace test_access

}  // namespace zrdsound

namespace zrdsound::test {

void UseManualClock(bool manual) {
  // The manual time is reset before the flag changes, so switching on never exposes an old count.
  g_manual_now = 0;
  g_manual_clock = manual;
}

void AdvanceClock(uint64_t microseconds) {
  // Adds the step and then ticks every buffer, so every cursor has moved before the call returns.
  g_manual_now += microseconds;
  test_access::AdvanceAll();
}

}  // namespace zrdsound::test
