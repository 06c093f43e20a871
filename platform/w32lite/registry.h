#pragma once
// The process's window registry: classes, windows and per-thread message
// queues. Internal to the window library. One mutex guards the registry and
// every window's fields; no window procedure is ever called while it is held.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/w32lite/winuser.h"

namespace zrw32 {

struct WindowClass {
  std::u16string name;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int wnd_extra = 0;
  HINSTANCE instance = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
};

// A lock that any thread may release: a window DC holds its window's surface
// from GetDC to ReleaseDC, which need not run on one thread.
class SurfaceLock {
 public:
  void Lock();
  void Unlock();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::thread::id owner_;
  int depth_ = 0;
};

struct Window {
  HWND hwnd = 0;
  std::shared_ptr<WindowClass> cls;
  std::thread::id owner;
  WNDPROC proc = nullptr;
  LONG_PTR userdata = 0, id = 0;
  HINSTANCE instance = nullptr;
  DWORD style = 0, ex_style = 0;
  HWND parent = 0;
  std::vector<HWND> children;  // bottom to top
  RECT rect{};                 // in the parent's client coordinates (screen for top-level)
  std::u16string text;
  std::vector<uint8_t> extra;
  bool visible = false;
  bool enabled = true;
  bool destroyed = false;
  // Pending paint.
  bool needs_paint = false;
  bool erase = false;
  RECT update{};
  // The surface: a top-down 32-bit DIB section the window's DCs select.
  SurfaceLock surface;
  HBITMAP backing = nullptr;
  void* bits = nullptr;
  int width = 0, height = 0;
  std::vector<HBITMAP> retired;  // replaced while a DC still held them
};

struct Timer {
  HWND hwnd = 0;
  UINT_PTR id = 0;
  UINT period = 0;
  uint64_t due = 0;
  TIMERPROC proc = nullptr;
};

struct ThreadQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<MSG> posted;
  std::deque<MSG> input;
  std::vector<Timer> timers;
  bool quit = false;
  int quit_code = 0;
};

std::mutex& RegistryMutex();
// Under RegistryMutex().
std::map<HWND, std::shared_ptr<Window>>& Windows();
std::map<std::u16string, std::shared_ptr<WindowClass>>& Classes();
std::shared_ptr<Window> FindLocked(HWND hwnd);
// Takes the registry lock.
std::shared_ptr<Window> Find(HWND hwnd);

// The message queue of a thread, made on first use; kept until the process ends
// is avoided: queues without windows or timers are dropped by ForgetQueueIfIdle.
std::shared_ptr<ThreadQueue> QueueOf(std::thread::id thread);
std::shared_ptr<ThreadQueue> CurrentQueue();
void WakeAllQueues();

// The window's owner is this thread; otherwise reports `call` and answers false.
bool OwnedHere(const Window& w, const char* call);
void ReportViolation(const char* call, HWND hwnd);

// Clock of the windows and timers, in milliseconds.
uint64_t NowMs();

// Surface of a window resized to its client rectangle (called with no lock held).
void ResizeSurface(Window& w, int width, int height);
void FreeSurface(Window& w);

// Marks part of a window for painting and wakes its thread.
void Invalidate(const std::shared_ptr<Window>& w, const RECT* rect, bool erase);
// Drops timers and pending paints of a destroyed window.
void ForgetWindowTimers(HWND hwnd, std::thread::id owner);

}  // namespace zrw32
