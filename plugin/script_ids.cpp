/*
 * Maps the page's method names to positions in the ScriptName enum. RegisterScriptIds must run
 * first: it asks the browser for one identifier per name, and ScriptIndex then compares
 * identifiers against that filled table.
 */
#include "plugin/script_ids.h"

#include "plugin/npn.h"

namespace npzr {

// The order must match the ScriptName enum, because a name's position here is the enum value that
// ScriptIndex returns.
const char* const kScriptNames[kScriptNameCount] = {
    "ZRCSetSpecialInfo", "ZRCCheckPluginUpdate", "ZRCGetLastError", "ZRCOpenFileBrowser",
    "CliInit", "CliUnInit", "CliDeviceSearch", "CliEnableViewDoubleClick", "CliShowViewTitle",
    "CliShowViewStatus", "CliSetPicNum", "CliGetPicNum", "CliGetCurrPicIndex",
    "CliGetFirstIdelPicIndex", "CliSetVolume", "CliGetVolume", "CliSetAudioState",
    "CliGetAudioState", "CliStartAudio", "CliStopAudio", "CliFullScreen", "CliGetVersion",
    "CliCloudInitSimple", "CliDelDevice", "CliCloudSync", "CliCloudGetDeviceListSp",
    "CliCloudGetCamListSp", "CliOpenDeviceWeb", "CliAddDeviceP2P", "CliStartPlayTN",
    "CliStopPlayTN", "CliCallBackMsg", "CliCreatedNotify", "CliQueryRecordTN",
    "CliQueryRecordStatusTN", "CliStartListenAlertTN", "CliStopListenAlertTN",
    "CliStartPlaybackTN", "CliStopPlaybackTN", "CliControlPlaybackTN", "CliLoginDeviceP2PTN",
    "CliLoginoutDeviceP2PTN", "CliChangePageTo", "CliSetP2PPortRange",
};

namespace {
// All slots are null until RegisterScriptIds runs.
NPIdentifier g_ids[kScriptNameCount];
}

void RegisterScriptIds() {
  for (int i = 0; i < kScriptNameCount; ++i) g_ids[i] = NPN_GetStringIdentifier(kScriptNames[i]);
}

int ScriptIndex(NPIdentifier id) {
  // A null identifier is rejected first, so it cannot match a slot that was never filled.
  if (!id) return -1;
  for (int i = 0; i < kScriptNameCount; ++i)
    if (g_ids[i] == id) return i;
  return -1;
}

}  // namespace npzr
