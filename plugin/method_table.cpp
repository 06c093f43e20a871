// The script method table: each row says how the page's arguments are read,
// what the page receives and which controller operation runs.
#include <cstring>
#include <string>

#include "plugin/controller/ctrl.h"
#include "plugin/npn.h"
#include "plugin/script_args.h"
#include "plugin/script_methods.h"

namespace npzr {

// The most argument positions a row may read; ScriptCall keeps one slot of each kind per position.
constexpr size_t kArgPositions = 6;

// The page's arguments read as the row says, and the text a string result
// carries back.
class ScriptCall {
 public:
  // Reads position i by the row's kind letter i and stops at the shorter of the kind string and
  // the page's count. A position the page did not pass stays 0 or null.
  ScriptCall(const char* kinds, const NPVariant* args, uint32_t count);
  int32_t Int(size_t i) const { return ints_[i]; }
  // The bytes as the page gave them (null: no text).
  const char* Bytes(size_t i) const { return bytes_[i]; }
  // The text as UTF-16 for the controller (null: no text).
  const WCHAR* Text(size_t i) const { return bytes_[i] ? wide_[i].c_str() : nullptr; }

  // Each row's handler reaches the controller through this reference.
  CzronvifCtrl& ctrl = Controller();
  std::string text;  // a kString row's result

 private:
  // Only the slot matching a position's kind is filled; the others keep their zero or null value.
  int32_t ints_[kArgPositions] = {};
  const char* bytes_[kArgPositions] = {};
  // Text positions are converted from the bytes once, in the constructor; Text() returns null
  // wherever bytes_ is null.
  std::u16string wide_[kArgPositions];
};

namespace {

// Text arguments land in module-wide buffers, one per argument position; the
// browser calls scripted methods one at a time on its thread.
char g_arg0[4096], g_arg1[4096], g_arg2[4096], g_arg3[8192], g_arg5[61440];
// Filled only by ZRCSetSpecialInfo.
char g_special_info[512];
// Position 4 has no buffer, so no row may read text there: "ttttit" has 'i' at 4. RowsFit checks
// this at compile time.
char* const kArgBuffers[kArgPositions] = {g_arg0, g_arg1, g_arg2, g_arg3, nullptr, g_arg5};
constexpr size_t kArgSizes[kArgPositions] = {sizeof g_arg0, sizeof g_arg1, sizeof g_arg2,
                                             sizeof g_arg3, 0,             sizeof g_arg5};

using R = ScriptResult;
using Call = ScriptCall;

// Each row gives the script name, one kind letter per argument position, the result kind and the
// handler. The letters are 'i' (integer), 't' (text also converted to UTF-16), 'b' (bytes only);
// any other letter, such as '-', skips its position. Handlers return the value that kInt and kBool
// rows hand back.
constexpr ScriptMethod kMethods[] = {
    {"ZRCSetSpecialInfo", "bi", R::kVoid,
     [](Call& c) {
       // Clearing first and copying at most size - 1 bytes keeps a terminator: a longer text ends
       // up cut to 511 bytes, and a null argument leaves the buffer empty.
       std::memset(g_special_info, 0, sizeof g_special_info);
       if (c.Bytes(0)) std::strncpy(g_special_info, c.Bytes(0), sizeof g_special_info - 1);
       return 0;
     }},
    {"ZRCCheckPluginUpdate", "b", R::kBool,
     [](Call& c) { return int32_t{CheckPluginVersion(c.Bytes(0))}; }},
    {"ZRCGetLastError", "", R::kRegistered, nullptr},
    {"ZRCOpenFileBrowser", "", R::kRegistered, nullptr},
    {"CliInit", "ttttit", R::kNone,
     [](Call& c) {
       // Reads six positions; "ttttit" makes position 4 an integer and the rest texts.
       c.ctrl.CliInit(c.Text(0), c.Text(1), c.Text(2), c.Text(3), c.Int(4), c.Text(5));
       return 0;
     }},
    {"CliUnInit", "", R::kNone, [](Call& c) { return c.ctrl.CliUnInit(), 0; }},
    {"CliDeviceSearch", "", R::kNone, [](Call& c) { return c.ctrl.CliDeviceSearch(), 0; }},
    {"CliEnableViewDoubleClick", "i", R::kInt,
     [](Call& c) { return c.ctrl.CliEnableViewDoubleClick(c.Int(0)), 0; }},
    {"CliShowViewTitle", "i", R::kInt, [](Call&) { return 0; }},
    {"CliShowViewStatus", "i", R::kInt, [](Call&) { return 0; }},
    {"CliSetPicNum", "i", R::kInt, [](Call& c) { return int32_t{c.ctrl.CliSetPicNum(c.Int(0))}; }},
    {"CliGetPicNum", "", R::kInt, [](Call& c) { return int32_t{c.ctrl.CliGetPicNum()}; }},
    {"CliGetCurrPicIndex", "", R::kInt,
     [](Call& c) { return int32_t{c.ctrl.CliGetCurrPicIndex()}; }},
    {"CliGetFirstIdelPicIndex", "", R::kInt,
     [](Call& c) { return int32_t{c.ctrl.CliGetFirstIdelPicIndex()}; }},
    {"CliSetVolume", "ii", R::kInt,
     [](Call& c) { return int32_t{c.ctrl.CliSetVolume(c.Int(0), c.Int(1))}; }},
    {"CliGetVolume", "i", R::kInt, [](Call& c) { return int32_t{c.ctrl.CliGetVolume(c.Int(0))}; }},
    {"CliSetAudioState", "ii", R::kInt,
     [](Call& c) { return int32_t{c.ctrl.CliSetAudioState(c.Int(0), c.Int(1))}; }},
    {"CliGetAudioState", "i", R::kInt,
     [](Call& c) { return int32_t{c.ctrl.CliGetAudioState(c.Int(0))}; }},
    // Starts nothing: answers as "CliGetVolume".
    {"CliStartAudio", "i", R::kInt, [](Call& c) { return int32_t{c.ctrl.CliGetVolume(c.Int(0))}; }},
    {"CliStopAudio", "i", R::kNone, [](Call&) { return 0; }},
    {"CliFullScreen", "", R::kNone, [](Call& c) { return c.ctrl.CliFullScreen(), 0; }},
    {"CliGetVersion", "", R::kString,
     [](Call& c) { return c.text = Ansi(c.ctrl.CliGetVersion().c_str()), 0; }},
    {"CliCloudInitSimple", "tt", R::kNone,
     [](Call& c) { return c.ctrl.CliCloudInitSimple(c.Text(0), c.Text(1)), 0; }},
    {"CliDelDevice", "t", R::kNone, [](Call& c) { return c.ctrl.CliDelDevice(c.Text(0)), 0; }},
    {"CliCloudSync", "", R::kNone, [](Call& c) { return c.ctrl.CliCloudSync(), 0; }},
    {"CliCloudGetDeviceListSp", "", R::kNone,
     [](Call& c) { return c.ctrl.CliCloudGetDeviceListSp(), 0; }},
    {"CliCloudGetCamListSp", "", R::kNone,
     [](Call& c) { return c.ctrl.CliCloudGetCamListSp(), 0; }},
    {"CliOpenDeviceWeb", "t", R::kNone,
     [](Call& c) { return c.ctrl.CliOpenDeviceWeb(c.Text(0)), 0; }},
    {"CliAddDeviceP2P", "ttttii", R::kNone,
     [](Call& c) {
       // Positions 4 and 5 are integers and the first four are texts.
       c.ctrl.CliAddDeviceP2P(c.Text(0), c.Text(1), c.Text(2), c.Text(3), c.Int(4), c.Int(5));
       return 0;
     }},
    {"CliStartPlayTN", "tii", R::kNone,
     [](Call& c) { return c.ctrl.CliStartPlayTN(c.Text(0), c.Int(1), c.Int(2)), 0; }},
    {"CliStopPlayTN", "i", R::kNone, [](Call& c) { return c.ctrl.CliStopPlayTN(c.Int(0)), 0; }},
    {"CliCallBackMsg", "", R::kPageFunction, nullptr},
    {"CliCreatedNotify", "", R::kPageFunction, nullptr},
    {"CliQueryRecordTN", "ttt", R::kNone,
     [](Call& c) { return c.ctrl.CliQueryRecordTN(c.Text(0), c.Text(1), c.Text(2)), 0; }},
    {"CliQueryRecordStatusTN", "tt", R::kNone,
     [](Call& c) { return c.ctrl.CliQueryRecordStatusTN(c.Text(0), c.Text(1)), 0; }},
    {"CliStartListenAlertTN", "ti", R::kNone,
     [](Call& c) { return c.ctrl.CliStartListenAlertTN(c.Text(0), c.Int(1)), 0; }},
    {"CliStopListenAlertTN", "t", R::kNone,
     [](Call& c) { return c.ctrl.CliStopListenAlertTN(c.Text(0)), 0; }},
    {"CliStartPlaybackTN", "tti", R::kNone,
     [](Call& c) { return c.ctrl.CliStartPlaybackTN(c.Text(0), c.Text(1), c.Int(2)), 0; }},
    {"CliStopPlaybackTN", "-i", R::kNone, [](Call& c) { return c.ctrl.CliStopPlaybackTN(), 0; }},
    {"CliControlPlaybackTN", "ii", R::kInt,
     [](Call& c) { return int32_t{c.ctrl.CliControlPlaybackTN(c.Int(1))}; }},
    {"CliLoginDeviceP2PTN", "tttii", R::kNone,
     [](Call& c) {
       // Three texts, then two integers at positions 3 and 4.
       c.ctrl.CliLoginDeviceP2PTN(c.Text(0), c.Text(1), c.Text(2), c.Int(3), c.Int(4));
       return 0;
     }},
    {"CliLoginoutDeviceP2PTN", "t", R::kNone,
     [](Call& c) { return c.ctrl.CliLoginoutDeviceP2PTN(c.Text(0)), 0; }},
    {"CliChangePageTo", "i", R::kNone, [](Call& c) { return c.ctrl.CliChangePageTo(c.Int(0)), 0; }},
    {"CliSetP2PPortRange", "ii", R::kInt,
     [](Call& c) { return int32_t{c.ctrl.CliSetP2PPortRange(c.Int(0), c.Int(1))}; }},
};
// The row count; g_ids has one entry per row.
constexpr size_t kMethodCount = sizeof kMethods / sizeof kMethods[0];

// Every row reads at most the six positions, texts only where a buffer is,
// and a callable row has its operation.
constexpr bool RowsFit() {
  // For "ttttit", n runs 0..5 and stops at the terminator. A seventh letter would reach n == 6 and
  // fail, and a 't' at 4 would hit kArgSizes[4] == 0 and fail.
  for (const ScriptMethod& m : kMethods) {
    size_t n = 0;
    for (; m.args[n]; ++n) {
      if (n >= kArgPositions) return false;
      if ((m.args[n] == 't' || m.args[n] == 'b') && kArgSizes[n] == 0) return false;
    }
    // Rows answered by kRegistered or kPageFunction must have no handler; every other row must
    // have one.
    const bool callable = m.result != R::kRegistered && m.result != R::kPageFunction;
    if (callable != (m.handler != nullptr)) return false;
  }
  return true;
}
// A failing row stops the build instead of indexing past the buffers at run time.
static_assert(RowsFit(), "a script method row reads a position it cannot");

// Parallel to kMethods: g_ids[i] is the identifier for kMethods[i].name.
NPIdentifier g_ids[kMethodCount];

bool ReturnString(NPVariant* result, const std::string& text) {
  // The buffer comes from NPN_MemAlloc, so it is the browser's to free once it takes the variant.
  // One extra byte holds the terminator, while the variant's length excludes it.
  auto* buf = static_cast<char*>(NPN_MemAlloc(static_cast<uint32_t>(text.size() + 1)));
  if (!buf) return false;
  std::memcpy(buf, text.c_str(), text.size() + 1);
  STRINGN_TO_NPVARIANT(buf, static_cast<uint32_t>(text.size()), *result);
  return true;
}

}  // namespace

ScriptCall::ScriptCall(const char* kinds, const NPVariant* args, uint32_t count) {
  // With kinds "tii" and count 1, only position 0 is read; the integers stay 0.
  for (size_t i = 0; kinds[i] && i < count; ++i) {
    switch (kinds[i]) {
      case 'i': ints_[i] = NPVariantToInt(args[i]); break;
      case 't':
      case 'b':
        // Position i always uses buffer i, so a text can never land in another position's buffer.
        bytes_[i] = NPVariantToText(args[i], kArgBuffers[i], kArgSizes[i]);
        if (kinds[i] == 't' && bytes_[i]) wide_[i] = Wide(bytes_[i]);
        break;
      default: break;
    }
  }
}

const ScriptMethod* ScriptMethods(size_t* count) {
  if (count) *count = kMethodCount;
  return kMethods;
}

void RegisterScriptIds() {
  // Run from the CPlugin constructor; ScriptMethodFor matches nothing until the ids are filled.
  for (size_t i = 0; i < kMethodCount; ++i) g_ids[i] = NPN_GetStringIdentifier(kMethods[i].name);
}

// A linear search over every row; a null id, or one no row registered, gives null.
const ScriptMethod* ScriptMethodFor(NPIdentifier id) {
  if (!id) return nullptr;
  for (size_t i = 0; i < kMethodCount; ++i)
    if (g_ids[i] == id) return &kMethods[i];
  return nullptr;
}

bool InvokeMethod(const ScriptMethod* method, const NPVariant* args, uint32_t count,
                  NPVariant* result) {
  // kRegistered and kPageFunction rows have no handler, so they are refused here.
  if (!method || !method->handler || !result) return false;  // the page sees a script error
  ScriptCall call(method->args, args, count);
  const int32_t value = method->handler(call);
  switch (method->result) {
    case R::kVoid: VOID_TO_NPVARIANT(*result); return true;
    case R::kInt: INT32_TO_NPVARIANT(value, *result); return true;
    case R::kBool: BOOLEAN_TO_NPVARIANT(value != 0, *result); return true;
    // Only this result kind reads call.text, which the handler filled; an allocation failure
    // returns false.
    case R::kString: return ReturnString(result, call.text);
    // kNone leaves *result as it was and still reports success.
    default: return true;
  }
}

}  // namespace npzr
