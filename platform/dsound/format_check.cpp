/*
 * Accepts a format only when it is PCM at 8 or 16 bits whose block align and byte rate follow from
 * its channels, bits and rate. For example, 16-bit stereo at 44100 Hz needs an align of 4 and
 * 176400 bytes a second.
 */
#include "platform/dsound/format_check.h"

namespace zrdsound {

bool ValidPcmFormat(const WAVEFORMATEX* f) {
  if (!f || f->wFormatTag != WAVE_FORMAT_PCM) return false;
  if (f->wBitsPerSample != 8 && f->wBitsPerSample != 16) return false;
  if (f->nChannels < 1 || f->nChannels > 8) return false;
  if (f->nSamplesPerSec < 1000 || f->nSamplesPerSec > 192000) return false;
  if (f->nBlockAlign != f->nChannels * f->wBitsPerSample / 8) return false;
  return f->nAvgBytesPerSec == f->nSamplesPerSec * f->nBlockAlign;
}

}  // namespace zrdsound
