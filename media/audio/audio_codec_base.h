#pragma once
// The audio codec family, chosen by id: each object converts between 16-bit
// PCM and its coded form into a work buffer of its own, valid until the next
// call on the same object.
#include <cstdint>
#include <memory>

constexpr int kAudioCodecPcm = 4097;
constexpr int kAudioCodecImaAdpcm = 4098;
constexpr int kAudioCodecG711a = 4099;
constexpr int kAudioCodecG711u = 4100;
constexpr int kAudioCodecKes = 4101;

class CCliAudioCodecBase {
public:
  static constexpr int kWorkBufferBytes = 1024;
  static constexpr int kFrameBytes = 640;

  CCliAudioCodecBase();
  virtual ~CCliAudioCodecBase();
  CCliAudioCodecBase(const CCliAudioCodecBase&) = delete;
  CCliAudioCodecBase& operator=(const CCliAudioCodecBase&) = delete;

  // 0 (the plug-in codec answers its handle or -100).
  virtual int Open(int type, int argument) = 0;
  virtual const uint8_t* Encode(const uint8_t* input, int input_bytes, int* output_bytes) = 0;
  virtual const uint8_t* Decode(const uint8_t* input, int input_bytes, int* output_bytes) = 0;
  virtual int GetType() = 0;
  // PCM bytes per codec frame.
  virtual int GetFrameBytes() { return kFrameBytes; }

protected:
  std::unique_ptr<uint8_t[]> work_;
};

// A new codec for ids 4097..4101, opened with (type, 0); null otherwise.
CCliAudioCodecBase* CreateAudioCodec(int type);
// Deletes it; 0 (also for null).
int ReleaseAudioCodec(CCliAudioCodecBase* codec);
