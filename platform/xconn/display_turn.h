#pragma once
// The library's X connections are opened and closed one at a time.
//
// Opening or closing a connection runs through process-wide state of Xlib
// and its helpers (libXau's authority file name is a static buffer, the
// extensions keep lists of the connections they have seen), which Xlib
// guards only once the application has called XInitThreads: a library
// cannot require that. A play opens its renderer's connection on the
// application's thread while another play's renderer opens or closes one on
// a library thread, so every open and close of the library's connections
// takes its turn here.
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <memory>

namespace zrxconn {

// Asked while a wait for the turn goes on: true gives the wait up. A caller
// that must not wait on a thread that may never go on (one stopped for good
// by an exit under way) says so here.
using GiveUp = bool (*)();

// From the start of an exit the turn is the exiting thread's: other threads'
// opens and closes are refused (an open gives null, a close leaves the
// connection to the end of the process).

// XOpenDisplay(nullptr) in its turn; null when it fails or the wait was given
// up.
Display* OpenDisplay(GiveUp give_up = nullptr);
// XCloseDisplay in its turn. False when the wait was given up: the
// connection is then left to the end of the process.
bool CloseDisplay(Display* dpy, GiveUp give_up = nullptr);

// Holds the turn for its scope, for a connection opened or closed another
// way (through XCB); held() is false during an exit on another thread: the
// connection is then not to be opened or closed.
class TurnHeld {
public:
  TurnHeld();
  ~TurnHeld();
  TurnHeld(const TurnHeld&) = delete;
  TurnHeld& operator=(const TurnHeld&) = delete;
  bool held() const { return held_; }

private:
  bool held_ = false;
  bool taken_ = false;
};

// A short XCB connection of the library's, opened in its turn and closed in
// it too (also during an exit on another thread, without it).
struct XcbCloser {
  void operator()(xcb_connection_t* c) const;
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbCloser>;
// xcb_connect(nullptr, screen) in its turn; null when it fails, when the
// connection has an error, or during an exit on another thread.
XcbConnection ConnectXcb(int* screen = nullptr);

}  // namespace zrxconn
