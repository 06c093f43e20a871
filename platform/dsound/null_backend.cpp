/*
 * Serves as the backend for sound that reaches no device. Playback data is accepted and dropped,
 * capture buffers are filled with the format's silence byte, and the backend reports itself as
 * unpaced.
 */
#include <cstring>

#include "platform/dsound/backend.h"

namespace zrdsound {
namespace {

// Playback goes nowhere; capture hears silence.
class NullBackend : public Backend {
public:
  NullBackend(bool capture, uint8_t silence) : capture_(capture), silence_(silence) {}
  const char* Name() const override { return "null"; }
  bool Paced() const override { return false; }
  bool Transfer(uint8_t* data, size_t bytes) override {
    if (capture_) std::memset(data, silence_, bytes);
    return true;
  }

private:
  bool capture_;
  uint8_t silence_;
};

}  // namespace

std::unique_ptr<Backend> OpenNullBackend(bool capture, const WAVEFORMATEX& format) {
  return std::make_unique<NullBackend>(capture, SilenceByte(format));
}

}  // namespace zrdsound
