#pragma once
// The event codes the page receives as the third argument of CliCallBackMsg,
// and the two codes the controller's queues carry for themselves. The page's
// codes are the plug-in's own: some share a value with a library event, none
// is taken from the library.
#include <cstdint>

namespace npzr {

constexpr int32_t kEvConnection = 0x100;          // a connection event of a known device
constexpr int32_t kEvPaneClosed = 0x12100;        // a pane's close button
constexpr int32_t kEvPlayLoginFailed = 0x12101;   // the device login before a live play failed
constexpr int32_t kEvPaneClicked = 0x12300;       // a pane was clicked
constexpr int32_t kEvPlayStarted = 0x30000;       // result of starting a live play
constexpr int32_t kEvAttached = 0x30001;          // the plug-in window is attached
constexpr int32_t kEvGeneral = 0x10000017;        // the library's general event
constexpr int32_t kEvDeviceInfo = 0x10000018;     // device information
constexpr int32_t kEvCamList = 0x1000001d;        // the camera list
constexpr int32_t kEvCamListChanged = 0x1000001e;  // the camera list was uploaded
constexpr int32_t kEvDevList = 0x10000020;        // the device list
constexpr int32_t kEvDevListChanged = 0x10000021;  // the device list was uploaded
constexpr int32_t kEvListSerials = 0x10000022;    // the list serials
constexpr int32_t kEvDeviceWeb = 0x20001000;      // a device's web connection
constexpr int32_t kEvDeviceChecked = 0x20001001;  // the device thread's result
constexpr int32_t kEvRecordQuery = 0x20001002;    // a record-query answer
constexpr int32_t kEvAlarm = 0x20001003;          // an alarm
constexpr int32_t kEvLogin = 0x20001004;          // a device login failed
constexpr int32_t kEvRecordStatus = 0x20001005;   // a record-status answer
constexpr int32_t kEvDeviceLoggedIn = 0x20001006;  // the login thread's result

// A device login whose reply came later than 5 s (0x20001004, 0x12101 and the
// camera requests' events): -3 there means a refused password only.
constexpr int32_t kLoginNoReply = -12;

// Internal to the event queues (never reach the page as such): a device
// information reply applied (the page gets kEvDeviceInfo), a request to
// check the device whose key is the text again, with a new device thread,
// and a live play of the key's channel c that ended on its own (d the
// library's status; the browser thread clears its pane, the page gets
// kEvPaneClosed).
constexpr int32_t kEvDeviceInfoApplied = 0x100fffff;
constexpr int32_t kRestartDeviceThread = -0x100;
constexpr int32_t kPlayEnded = -0x101;

}  // namespace npzr
