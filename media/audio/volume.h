#pragma once
// Player volume 0..100 to buffer attenuation in hundredths of a decibel.
#include <cstdint>

// >= 100: 0; <= 0: -10000; else 2000 * ln(v / 100) in single precision,
// truncated toward zero.
int32_t VolumeToAttenuation(int volume);
