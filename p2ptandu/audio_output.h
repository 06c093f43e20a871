#pragma once
// A play's sound: its audio render, made and opened on the library's opener
// thread with the format of the play's first audio block. The play's audio
// thread never waits for the open: a device can take seconds to open, and a
// play that stopped taking the stream's sound meanwhile would fill the
// stream's audio ring, which holds the stream's pictures and its end. A close
// leaves an open still running to the opener, which then releases what it
// made, so that a stop never waits for a sound device to open either.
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

  // Plays the block once the render is open; the first block starts the
  // open, and blocks that come while it opens, or after no render could be
  // made, are dropped (there is no device to play them on). False once the
  // output is closed: the caller's audio ends.
  bool Play(const AudioFrameInfo& block);
  // Kept for the render, and applied to it once open. False once no render
  // could be opened: the sound cannot play.
  bool SetAudio(bool on);
  // True while the audio is on and the sound can play (its device open, or
  // still to be opened); changes nothing.
  bool Plays() const;
  void SetVolume(int volume);
  // Releases the render; later Plays answer false.
  void Close();

  struct State;

 private:
  AudioOpener& opener_;
  std::shared_ptr<State> state_;
};

}  // namespace p2ptandu
