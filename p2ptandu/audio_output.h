#pragma once
// A play's sound: its audio render, made and opened on the library's opener
// thread with the format of the play's first audio block. The play's audio
// thread waits for the open while its play still wants it; a close wakes it
// at once and leaves an open still running to the opener, which then releases
// what it made, so that a stop never waits for a sound device to open.
#include <functional>
#include <memory>

struct AudioFrameInfo;

namespace p2ptandu {

class AudioOpener;

class AudioOutput {
 public:
  explicit AudioOutput(AudioOpener& opener);
  ~AudioOutput() { Close(); }
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // Plays the block, opening the render first. False once the output is
  // closed, no render could be made, or `wanted` turns false while the render
  // opens (a stream that ended meanwhile): the caller's audio ends.
  bool Play(const AudioFrameInfo& block, const std::function<bool()>& wanted);
  // Kept for the render, and applied to it once open.
  void SetAudio(bool on);
  void SetVolume(int volume);
  // Releases the render and ends Play's waits; later Plays answer false.
  void Close();

  struct State;

 private:
  AudioOpener& opener_;
  std::shared_ptr<State> state_;
};

}  // namespace p2ptandu
