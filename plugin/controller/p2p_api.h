#pragma once
// The P2P client library as the controller calls it: one table of entry
// points, filled from the linked library; tests may put a recording table in
// its place.
#include <cstdint>

#include "p2ptandu/P2PTandu.h"

namespace npzr {

struct P2PApi {
  decltype(&P2PTandu_Init) Init;
  decltype(&P2PTandu_Cleanup) Cleanup;
  decltype(&P2PTandu_SetPortRange) SetPortRange;
  decltype(&P2PTandu_Create) Create;
  decltype(&P2PTandu_Release) Release;
  decltype(&P2PTandu_SetCallback) SetCallback;
  decltype(&P2PTandu_Stop) Stop;
  decltype(&P2PTandu_LoginDevice) LoginDevice;
  decltype(&P2PTandu_LogoutDevice) LogoutDevice;
  decltype(&P2PTandu_GetDevInfo) GetDevInfo;
  decltype(&P2PTandu_StopDevice) StopDevice;
  decltype(&P2PTandu_Connect) Connect;
  decltype(&P2PTandu_GetLocalPort) GetLocalPort;
  decltype(&P2PTandu_Disconnect) Disconnect;
  decltype(&P2PTandu_CloseConnection) CloseConnection;
  decltype(&P2PTandu_StartPlay) StartPlay;
  decltype(&P2PTandu_StopPlay) StopPlay;
  decltype(&P2PTandu_AudioOn) AudioOn;
  decltype(&P2PTandu_AudioOff) AudioOff;
  decltype(&P2PTandu_SetVolume) SetVolume;
  decltype(&P2PTandu_StartPlayback) StartPlayback;
  decltype(&P2PTandu_StopPlayback) StopPlayback;
  decltype(&P2PTandu_ControlPlayback) ControlPlayback;
  decltype(&P2PTandu_StartListenAlarm) StartListenAlarm;
  decltype(&P2PTandu_StopListenAlarm) StopListenAlarm;
  decltype(&P2PTandu_QueryRecord) QueryRecord;
  decltype(&P2PTandu_QueryRecordStatus) QueryRecordStatus;
  decltype(&P2PTandu_Decode) Decode;
  decltype(&P2PTandu_CloudLogin) CloudLogin;
  decltype(&P2PTandu_CloudLogout) CloudLogout;
  decltype(&P2PTandu_GetList) GetList;
  decltype(&P2PTandu_GetSn) GetSn;
  decltype(&P2PTandu_GetDevList) GetDevList;
  decltype(&P2PTandu_GetCamList) GetCamList;
  decltype(&P2PTandu_SetDevList) SetDevList;
  decltype(&P2PTandu_SetCamList) SetCamList;
  decltype(&P2PTandu_StartSearch) StartSearch;
  decltype(&P2PTandu_StopSearch) StopSearch;
  // Beyond the library's table of ordinals 1-40, so looked up by name when
  // the table is made: null with a library that lacks it.
  decltype(&P2PTandu_GetAudioState) GetAudioState;
};

// The table in use.
const P2PApi& P2P();
// The linked library's table.
const P2PApi& LinkedP2PApi();
// Puts another table in place (null: the linked library again).
void SetP2PApi(const P2PApi* api);

}  // namespace npzr
