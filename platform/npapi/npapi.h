/*
 * Declares the NPAPI error codes, version numbers and plain structs passed by pointer between
 * plug-in and browser: instance handles, window and stream descriptions, and the variable numbers
 * for the GetValue and SetValue calls. These types carry no behaviour, so their field order and
 * widths are what both sides must agree on.
 */
#pragma once
// Our declarations of the NPAPI types the plug-in and the stand-in browser
// use, laid out as the public ABI has them (LP64).
#include <cstdint>

using NPError = int16_t;
using NPBool = unsigned char;
using NPReason = int16_t;
using NPMIMEType = char*;
using NPUTF8 = char;

constexpr NPError NPERR_NO_ERROR = 0;
constexpr NPError NPERR_GENERIC_ERROR = 1;
constexpr NPError NPERR_INVALID_INSTANCE_ERROR = 2;
constexpr NPError NPERR_INVALID_FUNCTABLE_ERROR = 3;
constexpr NPError NPERR_MODULE_LOAD_FAILED_ERROR = 4;
constexpr NPError NPERR_OUT_OF_MEMORY_ERROR = 5;
constexpr NPError NPERR_INVALID_PLUGIN_ERROR = 6;
constexpr NPError NPERR_INVALID_PLUGIN_DIR_ERROR = 7;
constexpr NPError NPERR_INCOMPATIBLE_VERSION_ERROR = 8;

constexpr uint16_t NP_VERSION_MAJOR = 0;
constexpr uint16_t NP_VERSION_MINOR = 27;
constexpr uint16_t NP_EMBED = 1;

struct NPP_t {
  void* pdata;  // the plug-in's
  void* ndata;  // the browser's
};
using NPP = NPP_t*;

struct NPRect {
  // The fields run top, left, bottom, right and not x, y, width, height; each is 16-bit, so a
  // coordinate above 65535 cannot be held.
  uint16_t top, left, bottom, right;
};

// NPWindowTypeDrawable takes the value 2 from the one before it.
enum NPWindowType { NPWindowTypeWindow = 1, NPWindowTypeDrawable };

struct NPWindow {
  void* window;  // the window handle (HWND)
  int32_t x, y;
  uint32_t width, height;
  NPRect clipRect;
  void* ws_info;
  NPWindowType type;
};

struct NPSavedData {
  int32_t len;
  void* buf;
};

struct NPStream {
  void* pdata;
  void* ndata;
  const char* url;
  uint32_t end;
  uint32_t lastmodified;
  void* notifyData;
  const char* headers;
};

struct NPPrint;

enum NPPVariable {
  NPPVpluginNameString = 1,
  NPPVpluginDescriptionString = 2,
  NPPVpluginWindowBool = 3,
  NPPVpluginTransparentBool = 4,
  // The values are fixed numbers with gaps (4 is followed by 15), so a new member needs its
  // explicit ABI value.
  NPPVpluginScriptableNPObject = 15,
};

enum NPNVariable {
  NPNVxDisplay = 1,
  NPNVxtAppContext = 2,
  NPNVnetscapeWindow = 3,
  NPNVjavascriptEnabledBool = 4,
  NPNVWindowNPObject = 15,
  NPNVPluginElementNPObject = 16,
};
