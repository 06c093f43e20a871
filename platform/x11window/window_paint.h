#pragma once
// The window calls the player makes on the application's window (an X11
// window id on $DISPLAY): its client rectangle and a repaint request. Each
// call uses a short connection of its own whose errors come back to the call,
// so a window the application has already destroyed only fails the call.
#include "platform/win32/types.h"
#include "platform/win32/windef.h"

// The window's client area: 0, 0, width, height. FALSE when there is no
// such window (rect is then left as it was).
BOOL GetClientRect(HWND window, RECT* rect);

// Asks the window's owner to repaint rect (the whole window when null) with
// Expose events; with erase the area is cleared to the window's background
// first, so no stale picture stays on it.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
