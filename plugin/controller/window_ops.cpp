// The controller's windows: the pane grid and the playback pane inside the
// plug-in window, the grid operations of the page, the page switch and full
// screen.
#include <chrono>

#include "plugin/controller/ctrl.h"

namespace npzr {
namespace {
constexpr auto kEscapePoll = std::chrono::milliseconds(10);
constexpr short kKeyDown = static_cast<short>(0x8000);
constexpr short kPressedSinceLastCall = 0x0001;

RECT ClientRectOf(HWND hwnd) {
  RECT rc{};
  GetClientRect(hwnd, &rc);
  return rc;
}
}  // namespace

void* CzronvifCtrl::AttachWindow(HWND plugin_window) {
  current_page_ = 0;
  grid_.ResetLayout();
  grid_.notify_wnd = plugin_window;
  grid_.CreateInRect(plugin_window, u"VideoManager", kOverlayStyle, 0, ClientRectOf(plugin_window));
  grid_.ShowWindow(true);
  record_wnd_.SetIndex(0);
  // Sized like the grid: the browser need not resize before the playback page shows.
  record_wnd_.CreateInRect(plugin_window, u"RecordVideoWnd", kOverlayStyle, 0,
                           ClientRectOf(plugin_window));
  record_wnd_.ShowWindow(false);
  for (PaneInfo& p : panes_) {
    p.play_id = 0;
    p.play_task.reset();
  }
  playback_.Reset();
  SetAttachedController(this);
  std::lock_guard<std::mutex> lock(ui_queue_.Mutex());
  timer_id_ = -1;
  plugin_window_ = plugin_window;
  return nullptr;
}

void CzronvifCtrl::DestroyPaneWindows() {
  // The windows' procedures live in this module: none may outlive the plug-in.
  if (IsWindow(grid_.hwnd)) DestroyWindow(grid_.hwnd);
  if (IsWindow(record_wnd_.hwnd)) DestroyWindow(record_wnd_.hwnd);
  grid_.notify_wnd = 0;
  UnregisterWindowClass();
}

void CzronvifCtrl::Detach(void*) {
  LeaveFullScreen();
  DestroyPaneWindows();
  // The page is gone with its window: nothing queued for it is delivered.
  StopDeliveryTimer();
  ui_queue_.Clear();
  SetAttachedController(nullptr);
}

void CzronvifCtrl::OnPluginWindowSize() {
  const RECT rc = ClientRectOf(plugin_window_);
  // In full screen the grid keeps the screen; leaving puts it back in place.
  if (!full_screen_ && IsWindow(grid_.hwnd)) grid_.MoveWindow(rc);
  if (IsWindow(record_wnd_.hwnd))
    record_wnd_.SetPos(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
}

void CzronvifCtrl::FirePaneClosed(int pane, int32_t d, const std::shared_ptr<PlayTask>& task) {
  // The camera the pane played, sent as its whole field.
  PostToPage(kEvPaneClosed, pane, d, task ? task->Id() : std::string(), task ? kCameraIdSize : 0);
}

void CzronvifCtrl::OnPaneNotify(WPARAM, LPARAM action) {
  if (action == kPaneActionClose) {
    const int pane = grid_.GetCurPicIndex();
    std::shared_ptr<PlayTask> task =
        pane >= 0 && pane < kLivePanes ? panes_[pane].play_task : nullptr;
    if (current_page_ == 0)
      CliStopPlayTN(pane);
    else
      CliStopPlaybackTN();
    FirePaneClosed(grid_.GetCurPicIndex(), 0, task);
  } else if (action == kPaneActionClick) {
    PostToPage(kEvPaneClicked, grid_.GetCurPicIndex(), 0);
  }
}

int CzronvifCtrl::CliSetPicNum(int n) {
  grid_.SetPicNum(n);
  return 0;
}

void CzronvifCtrl::CliEnableViewDoubleClick(int enabled) { grid_.EnableDoubleClick(enabled); }

void CzronvifCtrl::CliChangePageTo(int page) {
  if (page == 0) {
    grid_.ShowWindow(true);
    record_wnd_.ShowWindow(false);
  } else if (page == 1) {
    grid_.ShowWindow(false);
    record_wnd_.ShowWindow(true);
  }
  current_page_ = page;
}

void CzronvifCtrl::CliFullScreen() {
  if (full_screen_ || !IsWindow(grid_.hwnd)) return;
  // A watcher that saw Escape has ended; take its thread back first.
  if (full_screen_watcher_.joinable()) full_screen_watcher_.join();
  SetParent(grid_.hwnd, 0);
  SetWindowPos(grid_.hwnd, HWND_TOPMOST, 0, 0, GetSystemMetrics(SM_CXSCREEN),
               GetSystemMetrics(SM_CYSCREEN), SWP_SHOWWINDOW | SWP_FRAMECHANGED);
  full_screen_ = true;
  GetAsyncKeyState(VK_ESCAPE);  // a press from before full screen does not leave it
  full_screen_watcher_ = std::thread(&CzronvifCtrl::WatchEscape, this);
}

void CzronvifCtrl::WatchEscape() {
  while (full_screen_) {
    // Down now, or pressed and released since the last poll.
    if (GetAsyncKeyState(VK_ESCAPE) & (kKeyDown | kPressedSinceLastCall)) {
      // The windows belong to the browser thread: it leaves full screen.
      PostMessageW(plugin_window_, WM_LEAVE_FULL_SCREEN, 0, 0);
      return;
    }
    std::this_thread::sleep_for(kEscapePoll);
  }
}

void CzronvifCtrl::LeaveFullScreen() {
  if (full_screen_) {
    full_screen_ = false;
    if (IsWindow(grid_.hwnd)) {
      SetParent(grid_.hwnd, plugin_window_);
      SetWindowPos(grid_.hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      grid_.MoveWindow(ClientRectOf(plugin_window_));
    }
  }
  if (full_screen_watcher_.joinable()) full_screen_watcher_.join();
}

}  // namespace npzr
