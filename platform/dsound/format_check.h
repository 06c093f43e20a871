#pragma once
// Which PCM formats the layer serves.
#include "platform/dsound/dsound.h"

namespace zrdsound {

// 8-bit or 16-bit PCM, 1..8 channels, 1000..192000 Hz, with a block align
// and byte rate that agree with them.
bool ValidPcmFormat(const WAVEFORMATEX* format);

}  // namespace zrdsound
