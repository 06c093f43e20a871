#pragma once
// Forwards to the outside audio codec plug-in KesAudioDll, loaded from an
// absolute path only: the setting AUDIO_CODEC_PLUGIN when it is set (and
// absolute), else "Plugins/Plek/KesAudioDll.so" and then "KesAudioDll.so" in
// the folder of this library's own shared object.
#include <string>
#include <vector>

#include "media/audio/audio_codec_base.h"

class CCliAudioCodecKes : public CCliAudioCodecBase {
public:
  using CreateFn = int32_t (*)();
  using EncodeFn = int32_t (*)(int32_t handle, const void* input, int32_t input_bytes, void* output,
                               int32_t capacity);
  using DecodeFn = int32_t (*)(int32_t handle, const void* input, int32_t input_bytes, void* output,
                               int32_t capacity, int32_t reserved);
  using DestroyFn = void (*)(int32_t handle);

  static constexpr int kNotLoaded = -100;

  ~CCliAudioCodecKes() override;
  // The plug-in's handle, or -100 when it or a required entry is missing.
  int Open(int type, int argument) override;
  const uint8_t* Encode(const uint8_t* input, int input_bytes, int* output_bytes) override;
  const uint8_t* Decode(const uint8_t* input, int input_bytes, int* output_bytes) override;
  int GetType() override { return kAudioCodecKes; }

  // The absolute paths tried, in order.
  static std::vector<std::string> CandidatePaths();

private:
  void Unload();

  int32_t handle_ = 0;
  void* module_ = nullptr;
  CreateFn create_ = nullptr;
  DecodeFn decode_ = nullptr;
  EncodeFn encode_ = nullptr;
  DestroyFn destroy_ = nullptr;
};
