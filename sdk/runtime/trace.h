#pragma once
// The library's one trace function. Every text the library prints (the ONVIF
// helpers' "No result", duration components, the debugger messages of the
// lower layers) goes here, one whole line per call, to the library's debug
// object; nothing is written to the application's standard output or error
// behind its back.
//
// The debug object follows the setting DEBUG_OUTPUT ($ZRONVIF_DEBUG_OUTPUT):
// unset or empty: silent (the library-wide CDummyDebug); "syslog": a
// CDebugClass reporting to the event log (syslog here); anything else: the
// same object with its console flag set (standard output, as asked for).
#include "sdk/runtime/debug.h"

// Formats one line (a trailing line break is dropped: the debug object starts
// each message on its own line) and hands it to the debug object as
// information.
void zr_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The debug object the trace goes to.
IDebug* zr_trace_debug();
// Replaces it (tests; null goes back to the one the setting chose).
void zr_trace_set_debug(IDebug* debug);
