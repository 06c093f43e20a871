/*
 * Maps volume to attenuation; e.g. 50 gives 2000 * ln 0.5, truncated to -1386.
 */
#include "media/audio/volume.h"

#include <cmath>

int32_t VolumeToAttenuation(int volume) {
  if (volume >= 100) return 0;
  if (volume <= 0) return -10000;
  float ratio = static_cast<float>(volume) / 100.0f;
  return static_cast<int32_t>(2000.0f * std::log(ratio));
}
