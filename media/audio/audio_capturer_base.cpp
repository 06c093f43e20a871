/*
 * Keeps a duplicate-free list of observers and hands each captured PCM block to them under a
 * recursive lock, so an observer may add or remove observers from inside its own callback.
 */
#include "media/audio/audio_capturer_base.h"

#include <algorithm>

void CCliAudioCapturerBase::AddObserver(CCliAudioCapturerObserver* observer) {
  if (!observer) return;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

void CCliAudioCapturerBase::RemoveObserver(CCliAudioCapturerObserver* observer) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // A null or unregistered pointer leaves the list unchanged.
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

int CCliAudioCapturerBase::Dispatch(const void* data, int length) {
  if (!data || length <= 0) return -1;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // By index: an observer may remove itself (or another) while it is called.
  for (size_t i = 0; i < observers_.size(); ++i) {
    CCliAudioCapturerObserver* observer = observers_[i];
    observer->OnAudioCaptured(data, length);
    // A changed slot means the called observer was removed, so i steps back to visit the observer
    // that moved into its slot; at i == 0 the unsigned wrap is undone by ++i.
    if (i < observers_.size() && observers_[i] != observer) --i;
  }
  return length;
}
