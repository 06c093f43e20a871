/*
 * Answers window queries through a fresh XCB connection for each call, closed when the call
 * returns. Geometry asks the server for the window's size, Clip cuts a requested rectangle to it,
 * and Checked waits for each request's answer, so X errors become a FALSE result instead of
 * arriving later.
 */
#include "platform/x11window/window_paint.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/xconn/display_turn.h"

namespace {

using Connection = zrxconn::XcbConnection;

Connection Connect() { return zrxconn::ConnectXcb(); }

bool Geometry(xcb_connection_t* c, xcb_window_t window, RECT* rect) {
  xcb_generic_error_t* error = nullptr;
  xcb_get_geometry_reply_t* reply =
      xcb_get_geometry_reply(c, xcb_get_geometry(c, window), &error);
  std::free(error);
  if (!reply) return false;
  *rect = RECT{0, 0, reply->width, reply->height};
  std::free(reply);
  return true;
}

bool Checked(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  xcb_generic_error_t* error = xcb_request_check(c, cookie);
  std::free(error);
  return error == nullptr;
}

// The part of rect inside the client area, as X wants it; false when empty.
bool Clip(const RECT& client, const RECT& rect, xcb_rectangle_t* out) {
  const LONG left = std::max(client.left, rect.left), top = std::max(client.top, rect.top);
  const LONG right = std::min(client.right, rect.right);
  const LONG bottom = std::min(client.bottom, rect.bottom);
  // Example: client 0,0,100,50 and rect 90,40,120,80 give x 90, y 40 and a 10 x 10 area; a rect
  // wholly outside gives false.
  if (right <= left || bottom <= top) return false;
  *out = xcb_rectangle_t{static_cast<int16_t>(left), static_cast<int16_t>(top),
                         static_cast<uint16_t>(right - left), static_cast<uint16_t>(bottom - top)};
  return true;
}

}  // namespace

BOOL GetClientRect(HWND window, RECT* rect) {
  if (!window || !rect) return FALSE;
  Connection c = Connect();
  return c && Geometry(c.get(), static_cast<xcb_window_t>(window), rect) ? TRUE : FALSE;
}

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
  if (!window) return FALSE;
  Connection c = Connect();
  if (!c) return FALSE;
  const auto id = static_cast<xcb_window_t>(window);
  RECT client;
  if (!Geometry(c.get(), id, &client)) return FALSE;
  xcb_rectangle_t area;
  // An area outside the window is not an error.
  if (!Clip(client, rect ? *rect : client, &area)) return TRUE;  // nothing to repaint
  if (erase) {
    // With exposures set to 1 the server clears the area and sends the Expose events itself, so no
    // synthetic event is needed.
    return Checked(c.get(), xcb_clear_area_checked(c.get(), 1, id, area.x, area.y, area.width,
                                                   area.height))
               ? TRUE
               : FALSE;
  }
  // A sent event is always 32 bytes on the wire.
  union {
    xcb_expose_event_t expose;
    char bytes[32];
  } event{};
  event.expose.response_type = XCB_EXPOSE;
  event.expose.window = id;
  event.expose.x = static_cast<uint16_t>(area.x);
  event.expose.y = static_cast<uint16_t>(area.y);
  event.expose.width = area.width;
  event.expose.height = area.height;
  // Propagate 0 delivers the event only to clients selecting exposure on this window.
  return Checked(c.get(),
                 xcb_send_event_checked(c.get(), 0, id, XCB_EVENT_MASK_EXPOSURE, event.bytes))
             ? TRUE
             : FALSE;
}
