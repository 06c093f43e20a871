// Message queues: sent messages run at once on the owner's thread; a thread's
// queue yields posted messages first, then input, then the quit message, then
// paints, then timers (Win32's priorities).
#include <algorithm>
#include <chrono>

#include "platform/w32lite/registry.h"
#include "platform/w32lite/test_api.h"

namespace zrw32 {
namespace {

// A null filter accepts every window. A zero min together with a zero max means no message range
// applies.
bool Matches(const MSG& m, HWND filter, UINT min, UINT max) {
  if (filter && m.hwnd != filter) return false;
  if (min == 0 && max == 0) return true;
  return m.message >= min && m.message <= max;
}

// Returns the first match in queue order, so messages for one window keep their order even when
// the filter skips others.
bool TakeFrom(std::deque<MSG>& q, MSG* out, HWND filter, UINT min, UINT max, bool remove) {
  for (auto it = q.begin(); it != q.end(); ++it) {
    if (!Matches(*it, filter, min, max)) continue;
    *out = *it;
    if (remove) q.erase(it);
    return true;
  }
  return false;
}

// A window of this thread with a pending paint, parents before children.
bool PendingPaint(MSG* out, HWND filter) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  const auto me = std::this_thread::get_id();
  for (auto& [h, w] : Windows()) {
    if (w->destroyed || w->owner != me || !w->needs_paint) continue;
    if (filter && h != filter) continue;
    bool shown = true;
    // A window counts as shown only if it and each ancestor are visible. The walk ends when
    // FindLocked finds no window for a top-level window's parent of 0.
    for (auto p = w; p; p = FindLocked(p->parent)) shown = shown && p->visible;
    if (!shown) continue;
    *out = MSG{h, WM_PAINT, 0, 0, static_cast<DWORD>(NowMs()), {0, 0}};
    return true;
  }
  return false;
}

bool Peek(MSG* out, HWND filter, UINT min, UINT max, bool remove) {
  auto q = CurrentQueue();
  {
    std::lock_guard<std::mutex> lock(q->mu);
    // The queue lock is released before PendingPaint takes the registry lock, so Peek never holds
    // both locks at once.
    if (TakeFrom(q->posted, out, filter, min, max, remove)) return true;
    if (TakeFrom(q->input, out, filter, min, max, remove)) return true;
    // WM_QUIT is returned whatever the hwnd filter and message range are, but only after no posted
    // or input message matched.
    if (q->quit) {
      *out = MSG{0, WM_QUIT, static_cast<WPARAM>(q->quit_code), 0,
                 static_cast<DWORD>(NowMs()), {0, 0}};
      if (remove) q->quit = false;
      return true;
    }
  }
  if ((min == 0 && max == 0) || (WM_PAINT >= min && WM_PAINT <= max))
    if (PendingPaint(out, filter)) return true;
  if ((min == 0 && max == 0) || (WM_TIMER >= min && WM_TIMER <= max)) {
    std::lock_guard<std::mutex> lock(q->mu);
    const uint64_t now = NowMs();
    for (Timer& t : q->timers) {
      if (t.due > now || (filter && t.hwnd != filter)) continue;
      *out = MSG{t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc),
                 static_cast<DWORD>(now), {0, 0}};
      // The next due time counts from now, not from the old due time. Example: period 100, due at
      // 1000 and peeked at 1350 gives one WM_TIMER, with the next due at 1450.
      if (remove) t.due = now + t.period;  // timers never pile up
      return true;
    }
  }
  return false;
}

// Waits until something may have arrived or the next timer is due, at most `ms`.
void Wait(uint32_t ms) {
  auto q = CurrentQueue();
  std::unique_lock<std::mutex> lock(q->mu);
  const uint64_t now = NowMs();
  uint64_t wait = ms;
  // The wait is cut to the time left until the earliest timer is due, and becomes 0 if any timer
  // is already overdue.
  for (const Timer& t : q->timers) wait = std::min<uint64_t>(wait, t.due > now ? t.due - now : 0);
  if (!q->posted.empty() || !q->input.empty() || q->quit || wait == 0) return;
  // With the fake clock the wait is also cut short by AdvanceClock's wake-up.
  q->cv.wait_for(lock, std::chrono::milliseconds(std::min<uint64_t>(wait, 50)));
}

}  // namespace

// A pending update grows to the bounding box of both rectangles. Example: {0,0,10,10} plus
// {20,5,30,8} gives {0,0,30,10}. A null rect means the whole client area. The erase flag stays set
// until BeginPaint. The owner's queue is notified so its Wait wakes up and generates WM_PAINT.
void Invalidate(const std::shared_ptr<Window>& w, const RECT* rect, bool erase) {
  std::thread::id owner;
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    if (w->destroyed) return;
    RECT r = rect ? *rect : RECT{0, 0, w->width, w->height};
    if (w->needs_paint) {
      w->update.left = std::min(w->update.left, r.left);
      w->update.top = std::min(w->update.top, r.top);
      w->update.right = std::max(w->update.right, r.right);
      w->update.bottom = std::max(w->update.bottom, r.bottom);
    } else {
      w->update = r;
    }
    w->needs_paint = true;
    w->erase = w->erase || erase;
    owner = w->owner;
  }
  auto q = QueueOf(owner);
  // Notifying under the queue lock means a waiter between its checks and wait_for cannot miss the
  // wake-up.
  std::lock_guard<std::mutex> lock(q->mu);
  q->cv.notify_all();
}

// The destination queue is created on demand, so this call reports success in every case.
bool PostTo(std::thread::id owner, const MSG& m, bool input) {
  auto q = QueueOf(owner);
  std::lock_guard<std::mutex> lock(q->mu);
  (input ? q->input : q->posted).push_back(m);
  q->cv.notify_all();
  return true;
}

}  // namespace zrw32

using namespace zrw32;

// The procedure runs on the calling thread, and only when that thread owns the window. A send from
// another thread is reported as a violation and returns 0 without running anything. The registry
// lock is released before the call so the procedure can use this API.
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  WNDPROC proc;
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto w = FindLocked(hwnd);
    if (!w) return 0;
    if (w->owner != std::this_thread::get_id()) {
      // Reported outside the lock below.
      proc = nullptr;
    } else {
      proc = w->proc;
      if (!proc) return DefWindowProcW(hwnd, msg, wp, lp);
    }
  }
  if (!proc) {
    ReportViolation("SendMessageW", hwnd);
    return 0;
  }
  return proc(hwnd, msg, wp, lp);
}

// A null hwnd posts a thread message to the caller's own queue.
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  std::thread::id owner = std::this_thread::get_id();
  if (hwnd) {
    auto w = Find(hwnd);
    if (!w) return FALSE;
    owner = w->owner;
  }
  return PostTo(owner, MSG{hwnd, msg, wp, lp, static_cast<DWORD>(NowMs()), {0, 0}}, false);
}

// Only a flag and a code are stored. A second call before the message is read overwrites the code,
// and WM_QUIT is delivered once.
void PostQuitMessage(int code) {
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> lock(q->mu);
  q->quit = true;
  q->quit_code = code;
  q->cv.notify_all();
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT min, UINT max, UINT remove) {
  if (!msg) return FALSE;
  return Peek(msg, hwnd, min, max, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT min, UINT max) {
  if (!msg) return FALSE;
  while (!Peek(msg, hwnd, min, max, true)) Wait(1000);
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

// No character messages are ever produced from key messages.
BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  // A WM_TIMER whose lParam holds a callback (Peek copies Timer::proc there) calls that callback
  // directly with the message time, bypassing the window procedure.
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    return 0;
  }
  WNDPROC proc;
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto w = FindLocked(msg->hwnd);
    if (!w) return 0;
    proc = w->proc;
  }
  return proc ? proc(msg->hwnd, msg->message, msg->wParam, msg->lParam)
              : DefWindowProcW(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// A window timer requires the calling thread to own the window, and it lives in that thread's
// queue. A thread timer (null hwnd) ignores the id passed in and gets one above 0x7FFF and above
// every existing id. Example: with ids 5 and 0x8001 present, it gets 0x8002. A repeated (hwnd, id)
// pair resets the period, due time and callback instead of adding a timer.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC proc) {
  std::thread::id owner = std::this_thread::get_id();
  if (hwnd) {
    auto w = Find(hwnd);
    if (!w || !OwnedHere(*w, "SetTimer")) return 0;
  }
  // Win32 clamps the period to 10 ms at least.
  const UINT period = std::max<UINT>(elapse_ms, 10);
  auto q = QueueOf(owner);
  std::lock_guard<std::mutex> lock(q->mu);
  if (!hwnd) {
    UINT_PTR next = 0x7FFF;
    for (const Timer& t : q->timers) next = std::max(next, t.id);
    id = next + 1;
  }
  for (Timer& t : q->timers)
    if (t.hwnd == hwnd && t.id == id) {
      t.period = period, t.due = NowMs() + period, t.proc = proc;
      return hwnd ? (id ? id : 1) : id;
    }
  q->timers.push_back(Timer{hwnd, id, period, NowMs() + period, proc});
  q->cv.notify_all();
  return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  if (hwnd) {
    auto w = Find(hwnd);
    if (!w) return FALSE;
    if (!OwnedHere(*w, "KillTimer")) return FALSE;
  }
  // Only the calling thread's queue is searched.
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> lock(q->mu);
  auto& t = q->timers;
  auto it = std::find_if(t.begin(), t.end(),
                         [&](const Timer& x) { return x.hwnd == hwnd && x.id == id; });
  if (it == t.end()) return FALSE;
  t.erase(it);
  // A WM_TIMER already in no queue: timers are generated, never queued, so
  // nothing arrives after this point.
  return TRUE;
}

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  auto w = Find(hwnd);
  if (!w) return FALSE;
  Invalidate(w, rect, erase != FALSE);
  return TRUE;
}

// Clears the whole pending paint and the erase flag. The rectangle argument is not used.
BOOL ValidateRect(HWND hwnd, const RECT*) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto w = FindLocked(hwnd);
  if (!w) return FALSE;
  w->needs_paint = false;
  w->erase = false;
  return TRUE;
}

// Paints synchronously through SendMessageW, only when a paint is pending and the window's own
// visible flag is set. Ancestors are not checked here.
BOOL UpdateWindow(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w || !OwnedHere(*w, "UpdateWindow")) return FALSE;
  bool pending;
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    pending = w->needs_paint && w->visible;
  }
  if (pending) SendMessageW(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

namespace zrw32::test {
// Pumps the calling thread's queue until done() holds. A WM_QUIT is posted again so an outer loop
// still sees it. The limit is measured on NowMs, which is the fake clock when enabled, and also in
// real time at ms plus 10 s.
bool PumpUntil(const std::function<bool()>& done, uint32_t ms) {
  const uint64_t start_fake = NowMs();
  const auto start_real = std::chrono::steady_clock::now();
  MSG m;
  for (;;) {
    while (PeekMessageW(&m, 0, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(m.wParam));
        return done();
      }
      DispatchMessageW(&m);
      if (done()) return true;
    }
    if (done()) return true;
    const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start_real)
                          .count();
    // Bounded in real time as well, so a stopped fake clock cannot hang a test.
    if (NowMs() - start_fake >= ms || real >= static_cast<long>(ms) + 10000) return done();
    Wait(std::min<uint32_t>(ms, 10));
  }
}
}  // namespace zrw32::test
