// Two-way talk: the capturer hands each captured frame to the player, which
// sends it on the play session's back channel.
#include "media/player/cli_player_stand.h"

namespace {
// The back channel's own format, used before any camera audio was played.
constexpr int kTalkRate = 8000;
constexpr int kTalkBits = 16;
constexpr int kTalkChannels = 1;
}  // namespace

void CCliPlayerStand::OnAudioCaptured(const void* data, int length) {
  calls_.send_talk_audio(GetSession(), static_cast<const uint8_t*>(data), length);
}

int CCliPlayerStand::StartTalk() {
  const int size = calls_.get_talk_frame_size(GetSession());
  if (size < 0) return size;
  std::lock_guard<std::mutex> lock(talk_lock_);
  if (!capturer_) capturer_ = calls_.create_audio_capturer(device_kind_.c_str());
  if (!capturer_) return -1;
  capturer_->AddObserver(this);
  capturer_->SetFrameSize(size);
  int rate = last_rate_.load(), bits = last_bits_.load(), channels = last_channels_.load();
  if (rate <= 0 || bits <= 0 || channels <= 0) {
    rate = kTalkRate;
    bits = kTalkBits;
    channels = kTalkChannels;
  }
  const int opened = capturer_->Open(last_codec_.load(), rate, bits, channels);
  if (opened != 0) {
    capturer_->RemoveObserver(this);
    calls_.release_audio_capturer(capturer_);
    capturer_ = nullptr;
  }
  return opened;
}

int CCliPlayerStand::StopTalk() {
  std::lock_guard<std::mutex> lock(talk_lock_);
  if (!capturer_) return -1;
  capturer_->Close();
  capturer_->RemoveObserver(this);
  return 0;
}

bool CCliPlayerStand::IsTalking() {
  std::lock_guard<std::mutex> lock(talk_lock_);
  return capturer_ != nullptr;
}

int CCliPlayerStand::InputTalkAudio(const void* data, int length) {
  std::lock_guard<std::mutex> lock(talk_lock_);
  return capturer_ ? capturer_->Dispatch(data, length) : 0;
}
