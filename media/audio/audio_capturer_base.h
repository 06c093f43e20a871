#pragma once
// Talk capture: a capturer hands each captured frame of PCM to its observers,
// in registration order, under the observer lock.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class CCliAudioCapturerObserver {
public:
  // Called on the capture thread (or the caller's, for injected PCM).
  virtual void OnAudioCaptured(const void* data, int length) = 0;

protected:
  ~CCliAudioCapturerObserver() = default;
};

class CCliAudioCapturerBase {
public:
  CCliAudioCapturerBase() = default;
  virtual ~CCliAudioCapturerBase() = default;
  CCliAudioCapturerBase(const CCliAudioCapturerBase&) = delete;
  CCliAudioCapturerBase& operator=(const CCliAudioCapturerBase&) = delete;

  // Starts capturing in the format (the codec id is not used); 0 or -1.
  virtual int Open(int codec, int rate, int bits, int channels) = 0;
  // Stops capturing and releases the device; 0.
  virtual int Close() = 0;

  // Bytes per talk frame; 0 = not set (640 is used).
  void SetFrameSize(int bytes) { frame_size_ = bytes; }
  int GetFrameSize() const { return frame_size_; }
  // Appends the observer unless it is already registered.
  void AddObserver(CCliAudioCapturerObserver* observer);
  // Returns once no call into the observer is in progress; none starts after.
  void RemoveObserver(CCliAudioCapturerObserver* observer);
  // Hands the block to every observer; -1 for null data or a length <= 0,
  // else the length.
  int Dispatch(const void* data, int length);

protected:
  std::atomic<int> frame_size_{0};

private:
  std::recursive_mutex lock_;
  std::vector<CCliAudioCapturerObserver*> observers_;
};
