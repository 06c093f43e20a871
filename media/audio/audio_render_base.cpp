/*
 * Holds the state that every render shares. The constructor uses the player pointer as the first
 * event handle and takes the client-callback instance, which the destructor releases again. The
 * getters read the atomic format, volume and on-state fields.
 */
#include "media/audio/audio_render_base.h"

#include "sdk/dispatch/client_callback.h"

CCliAudioRenderBase::CCliAudioRenderBase(CCliPlayerBase* player)
    : player_(player),
      event_handle_(reinterpret_cast<ZRHandle>(player)),
      callback_(CClientCallback::GetInstance()) {}

CCliAudioRenderBase::~CCliAudioRenderBase() { CClientCallback::ReleaseInstance(); }

bool CCliAudioRenderBase::GetAudioState() { return audio_on_.load() != 0; }
int CCliAudioRenderBase::GetVolume() { return volume_.load(); }
int CCliAudioRenderBase::GetCodec() { return codec_.load(); }
int CCliAudioRenderBase::GetSampleRate() { return sample_rate_.load(); }
int CCliAudioRenderBase::GetBitsPerSample() { return bits_per_sample_.load(); }
int CCliAudioRenderBase::GetChannels() { return channels_.load(); }
