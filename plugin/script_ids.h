#pragma once
// The 44 names the page may use on the plug-in object, registered with the
// browser by the CPlugin constructor, in this order.
#include "platform/npapi/npruntime.h"

namespace npzr {

enum ScriptName {
  kZRCSetSpecialInfo, kZRCCheckPluginUpdate, kZRCGetLastError, kZRCOpenFileBrowser, kCliInit,
  kCliUnInit, kCliDeviceSearch, kCliEnableViewDoubleClick, kCliShowViewTitle,
  kCliShowViewStatus, kCliSetPicNum, kCliGetPicNum, kCliGetCurrPicIndex,
  kCliGetFirstIdelPicIndex, kCliSetVolume, kCliGetVolume, kCliSetAudioState, kCliGetAudioState,
  kCliStartAudio, kCliStopAudio, kCliFullScreen, kCliGetVersion, kCliCloudInitSimple,
  kCliDelDevice, kCliCloudSync, kCliCloudGetDeviceListSp, kCliCloudGetCamListSp,
  kCliOpenDeviceWeb, kCliAddDeviceP2P, kCliStartPlayTN, kCliStopPlayTN, kCliCallBackMsg,
  kCliCreatedNotify, kCliQueryRecordTN, kCliQueryRecordStatusTN, kCliStartListenAlertTN,
  kCliStopListenAlertTN, kCliStartPlaybackTN, kCliStopPlaybackTN, kCliControlPlaybackTN,
  kCliLoginDeviceP2PTN, kCliLoginoutDeviceP2PTN, kCliChangePageTo, kCliSetP2PPortRange,
  kScriptNameCount
};

extern const char* const kScriptNames[kScriptNameCount];

// Registers every name (browser thread).
void RegisterScriptIds();
// The name's index, or -1 for an identifier that is none of them.
int ScriptIndex(NPIdentifier id);

}  // namespace npzr
