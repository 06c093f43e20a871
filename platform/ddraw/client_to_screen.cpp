// ClientToScreen over a short connection of its own (opened and closed in
// the library's turn), whose errors come back to the call: a window already
// destroyed only fails the call.
#include <xcb/xcb.h>

#include <cstdlib>

#include "platform/ddraw/ddraw.h"
#include "platform/xconn/display_turn.h"

BOOL ClientToScreen(HWND window, POINT* point) {
  if (!window || !point) return FALSE;
  int screen_number = 0;
  const zrxconn::XcbConnection c = zrxconn::ConnectXcb(&screen_number);
  if (!c) return FALSE;
  xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
  for (; screen.rem && screen_number > 0; --screen_number) xcb_screen_next(&screen);
  if (!screen.rem) return FALSE;
  xcb_generic_error_t* error = nullptr;
  xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
      c.get(),
      xcb_translate_coordinates(c.get(), static_cast<xcb_window_t>(window), screen.data->root,
                                static_cast<int16_t>(point->x), static_cast<int16_t>(point->y)),
      &error);
  std::free(error);
  if (!reply) return FALSE;
  point->x = reply->dst_x;
  point->y = reply->dst_y;
  std::free(reply);
  return TRUE;
}
