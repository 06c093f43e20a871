// The script method table: each row turns the page's arguments into integers
// and texts and calls its controller operation.
#include <cstring>
#include <string>

#include "plugin/controller/ctrl.h"
#include "plugin/npn.h"
#include "plugin/script_args.h"
#include "plugin/script_ids.h"
#include "plugin/scriptable.h"

namespace npzr {
namespace {

// Text arguments land in module-wide buffers, one per argument position; the
// browser calls scripted methods one at a time on its thread.
char g_arg0[4096], g_arg1[4096], g_arg2[4096], g_arg3[8192], g_arg5[61440];
char g_special_info[512];
char* const kArgBuffers[6] = {g_arg0, g_arg1, g_arg2, g_arg3, nullptr, g_arg5};
const size_t kArgSizes[6] = {sizeof g_arg0, sizeof g_arg1, sizeof g_arg2,
                             sizeof g_arg3, 0,             sizeof g_arg5};

class Args {
 public:
  Args(const NPVariant* args, uint32_t count) : args_(args), count_(count) {}
  int32_t Int(uint32_t i) const { return i < count_ ? NPVariantToInt(args_[i]) : 0; }
  // The bytes as the page gave them (null: no text).
  const char* Bytes(uint32_t i) const {
    if (i >= count_ || !kArgBuffers[i]) return nullptr;
    return NPVariantToText(args_[i], kArgBuffers[i], kArgSizes[i]);
  }
  // The text as UTF-16 for the controller (null: no text).
  const WCHAR* Text(uint32_t i) {
    const char* b = Bytes(i);
    if (!b) return nullptr;
    wide_[i] = Wide(b);
    return wide_[i].c_str();
  }

 private:
  const NPVariant* args_;
  uint32_t count_;
  std::u16string wide_[6];
};

bool ReturnInt(NPVariant* result, int32_t v) {
  INT32_TO_NPVARIANT(v, *result);
  return true;
}

bool ReturnString(NPVariant* result, const std::string& text) {
  auto* buf = static_cast<char*>(NPN_MemAlloc(static_cast<uint32_t>(text.size() + 1)));
  if (!buf) return false;
  std::memcpy(buf, text.c_str(), text.size() + 1);
  STRINGN_TO_NPVARIANT(buf, static_cast<uint32_t>(text.size()), *result);
  return true;
}

}  // namespace

bool InvokeMethod(int index, const NPVariant* args, uint32_t count, NPVariant* result) {
  if (!result) return false;
  CzronvifCtrl& ctrl = Controller();
  Args a(args, count);
  switch (index) {
    case kZRCSetSpecialInfo: {
      const char* t = a.Bytes(0);
      a.Int(1);
      std::memset(g_special_info, 0, sizeof g_special_info);
      if (t) std::strncpy(g_special_info, t, sizeof g_special_info - 1);
      VOID_TO_NPVARIANT(*result);
      return true;
    }
    case kZRCCheckPluginUpdate:
      BOOLEAN_TO_NPVARIANT(CheckPluginVersion(a.Bytes(0)), *result);
      return true;
    case kCliInit: {
      const WCHAR* s0 = a.Text(0);
      const WCHAR* s1 = a.Text(1);
      const WCHAR* s2 = a.Text(2);
      const WCHAR* s3 = a.Text(3);
      const int i4 = a.Int(4);
      ctrl.CliInit(s0, s1, s2, s3, i4, a.Text(5));
      return true;
    }
    case kCliUnInit: ctrl.CliUnInit(); return true;
    case kCliEnableViewDoubleClick:
      ctrl.CliEnableViewDoubleClick(a.Int(0));
      return ReturnInt(result, 0);
    case kCliShowViewTitle:
    case kCliShowViewStatus: a.Int(0); return ReturnInt(result, 0);
    case kCliSetPicNum: return ReturnInt(result, ctrl.CliSetPicNum(a.Int(0)));
    case kCliGetPicNum: return ReturnInt(result, ctrl.CliGetPicNum());
    case kCliGetCurrPicIndex: return ReturnInt(result, ctrl.CliGetCurrPicIndex());
    case kCliFullScreen: ctrl.CliFullScreen(); return true;
    case kCliGetFirstIdelPicIndex: return ReturnInt(result, ctrl.CliGetFirstIdelPicIndex());
    case kCliSetVolume: return ReturnInt(result, ctrl.CliSetVolume(a.Int(0), a.Int(1)));
    case kCliGetVolume:
    case kCliStartAudio: return ReturnInt(result, ctrl.CliGetVolume(a.Int(0)));
    case kCliSetAudioState: return ReturnInt(result, ctrl.CliSetAudioState(a.Int(0), a.Int(1)));
    case kCliGetAudioState: return ReturnInt(result, ctrl.CliGetAudioState(a.Int(0)));
    case kCliStopAudio: a.Int(0); return true;
    case kCliGetVersion: return ReturnString(result, Ansi(ctrl.CliGetVersion().c_str()));
    case kCliChangePageTo: ctrl.CliChangePageTo(a.Int(0)); return true;
    case kCliSetP2PPortRange: ctrl.CliSetP2PPortRange(a.Int(0), a.Int(1)); return true;
    // Operations of the devices, cameras, plays, records, the cloud account and
    // full screen: their arguments are read, and they come with those parts.
    case kCliDeviceSearch: ctrl.CliDeviceSearch(); return true;
    case kCliCloudSync: ctrl.CliCloudSync(); return true;
    case kCliCloudGetDeviceListSp: ctrl.CliCloudGetDeviceListSp(); return true;
    case kCliCloudGetCamListSp: ctrl.CliCloudGetCamListSp(); return true;
    case kCliCloudInitSimple: {
      const WCHAR* user = a.Text(0);
      ctrl.CliCloudInitSimple(user, a.Text(1));
      return true;
    }
    case kCliDelDevice: ctrl.CliDelDevice(a.Text(0)); return true;
    case kCliOpenDeviceWeb: ctrl.CliOpenDeviceWeb(a.Text(0)); return true;
    case kCliLoginoutDeviceP2PTN: ctrl.CliLoginoutDeviceP2PTN(a.Text(0)); return true;
    case kCliStopListenAlertTN: ctrl.CliStopListenAlertTN(a.Text(0)); return true;
    case kCliAddDeviceP2P: {
      const WCHAR *id = a.Text(0), *user = a.Text(1), *pass = a.Text(2), *name = a.Text(3);
      ctrl.CliAddDeviceP2P(id, user, pass, name, a.Int(4), a.Int(5));
      return true;
    }
    case kCliStartPlayTN: {
      const WCHAR* id = a.Text(0);
      ctrl.CliStartPlayTN(id, a.Int(1), a.Int(2));
      return true;
    }
    case kCliStopPlayTN: ctrl.CliStopPlayTN(a.Int(0)); return true;
    case kCliQueryRecordTN: {
      const WCHAR *id = a.Text(0), *start = a.Text(1), *end = a.Text(2);
      ctrl.CliQueryRecordTN(id, start, end);
      return true;
    }
    case kCliQueryRecordStatusTN: {
      const WCHAR* id = a.Text(0);
      ctrl.CliQueryRecordStatusTN(id, a.Text(1));
      return true;
    }
    case kCliStartListenAlertTN: {
      const WCHAR* id = a.Text(0);
      ctrl.CliStartListenAlertTN(id, a.Int(1));
      return true;
    }
    case kCliStartPlaybackTN: {
      const WCHAR *id = a.Text(0), *time = a.Text(1);
      ctrl.CliStartPlaybackTN(id, time, a.Int(2));
      return true;
    }
    case kCliStopPlaybackTN: a.Int(1), ctrl.CliStopPlaybackTN(); return true;
    case kCliControlPlaybackTN: a.Int(0), ctrl.CliControlPlaybackTN(a.Int(1)); return true;
    case kCliLoginDeviceP2PTN: {
      const WCHAR *id = a.Text(0), *user = a.Text(1), *pass = a.Text(2);
      ctrl.CliLoginDeviceP2PTN(id, user, pass, a.Int(3), a.Int(4));
      return true;
    }
    default: return false;  // not callable: the page sees a script error
  }
}

}  // namespace npzr
