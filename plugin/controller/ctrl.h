#pragma once
// The plug-in's single controller: the two event queues and their delivery
// to the page on the browser thread, the event and command threads, and the
// script operations. Worker threads never call the page: they post records
// that the browser thread delivers when the 10 ms timer of the plug-in window
// fires.
#include <atomic>
#include <functional>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/npapi/npruntime.h"
#include "platform/w32lite/winuser.h"
#include "plugin/controller/lock_list.h"
#include "plugin/controller/page_events.h"
#include "plugin/panes/video_wnd_manager.h"
#include "plugin/sessions/list_texts.h"

namespace npzr {

// WM_PANE_NOTIFY (pane_messages.h) reaches the plug-in window from the grid.
// Posted to the plug-in window by a worker that queued the first record for
// the page: the window starts the delivery timer on the browser thread.
constexpr UINT WM_START_DELIVERY = WM_APP + 0x100;
// Posted to the plug-in window by the full-screen watcher when Escape is down:
// the browser thread takes the grid back.
constexpr UINT WM_LEAVE_FULL_SCREEN = WM_APP + 0x101;
constexpr UINT_PTR kDeliveryTimer = 1;
constexpr UINT kDeliveryPeriodMs = 10;
constexpr int kLivePanes = 64;
// Panes the grid has windows for; 16..63 pass the page's bound but name none.
constexpr int kGridPaneCount = 16;

// The value the library hands back to the event callback (the page sees it as a).
constexpr int kCallbackUser = 1;

// One event for the page.
struct CallBackMsg {
  int32_t a = 0, b = 0, code = 0, c = 0, d = 0;
  std::unique_ptr<char[]> text;  // len + 1 bytes, null when len <= 0
  int32_t len = 0;
};

struct CommandRecord {
  std::string text;  // a JSON text
  bool report_failure = false;  // a list upload the page asked for: its failure is posted
};

struct PlayTask;

// A pane of the grid, or the playback record. The play threads write it; the
// check of play_id, the library's start and the setting of play_id are one
// step (`starting` under `mu`), so that one play at most runs in a pane.
struct PaneInfo {
  std::mutex mu;  // guards device_key and starting (the key is set from the start's claim)
  std::atomic<int32_t> channel{0};
  std::atomic<int32_t> play_id{0};  // live pane: 1 while playing; playback: its id
  char device_key[240] = {};
  bool starting = false;
  std::atomic<int32_t> audio_on{0};
  std::shared_ptr<PlayTask> play_task;  // browser thread only

  std::string Key() {
    std::lock_guard<std::mutex> lock(mu);
    return TextOf(device_key);
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mu);
    channel = 0;
    play_id = 0;
    std::memset(device_key, 0, sizeof device_key);
    starting = false;
    audio_on = 0;
    play_task.reset();
  }
};

// The four worker threads of a camera, in the order teardown joins them.
constexpr ThreadSlot PlayTask::*kCameraSlots[] = {&PlayTask::play, &PlayTask::rq, &PlayTask::rs,
                                                  &PlayTask::alarm};
void JoinCameraThread(PlayTask& task, ThreadSlot PlayTask::*slot);

class npBaseObj {
 public:
  virtual ~npBaseObj();
  virtual void* AttachWindow(HWND plugin_window);
  virtual void Detach(void* value);
  virtual int FindPaneById(int value);
  virtual int Reserved();

 protected:
  NPP instance_ = nullptr;
  NPObject* window_object_ = nullptr;  // not retained here
  std::atomic<HWND> plugin_window_{0};
  int timer_id_ = -1;  // under the UI queue's lock
  CLockList<CallBackMsg> worker_queue_;
  CLockList<CallBackMsg> ui_queue_;
};

class CzronvifCtrl : public npBaseObj {
 public:
  CzronvifCtrl();
  ~CzronvifCtrl() override;

  void* AttachWindow(HWND plugin_window) override;
  void Detach(void* value) override;
  int FindPaneById(int value) override;

  // Delivery (browser thread unless said).
  void Attach(NPP instance, NPObject* window_object, HWND plugin_window);
  // How a page event travels. In order: through the event thread while that
  // runs, behind the records it still applies (a list posted so is applied
  // before the page gets it). At once: straight into the queue the browser's
  // delivery timer empties (the library's lists as it sent them, a failed
  // device-information reply). Without an event thread (no session, or one
  // ending) both go straight there: never into a queue no thread takes from.
  enum class PageRoute { kInOrder, kAtOnce };
  // The one way an event is sent to the page, from any thread. a and b
  // follow from the code: 1 and the library's handle for the list events,
  // else 0. `len`, the page's seventh argument, is the text's length unless
  // given; a longer one fills up with zeros (a camera id sent in its whole
  // field, kCameraIdSize).
  void PostToPage(int32_t code, int32_t c, int32_t d, const std::string& text = std::string(),
                  int32_t len = -1, PageRoute route = PageRoute::kInOrder);  // any thread
  // The two queues themselves, any thread: records the event thread works on
  // (the controller's own requests to it, and page events in order), and
  // records the browser thread delivers or works on at once.
  void PostEvent(int32_t a, int32_t b, int32_t code, int32_t c, int32_t d, const char* text,
                 int32_t len);
  void PostUiEvent(int32_t a, int32_t b, int32_t code, int32_t c, int32_t d, const char* text,
                   int32_t len);
  void OnTimer(int value);
  void StartDeliveryTimer();
  void FireCallBackMsg(int32_t a, int32_t b, int32_t code, int32_t c, int32_t d,
                       const WCHAR* text, int32_t len);
  void FireCreatedNotify();

  // Workers: one pass each.
  void EventWorker();
  void CommandWorker();
  void QueueCommand(const std::string& json, bool report_failure = false);  // any thread
  // Queues both list uploads; `report_failure`: a failed upload reaches the
  // page (0x10000021 / 0x1000001e with c = the library's code).
  void SendDevCamList(bool report_failure = false);  // any thread

  // Device and camera lists (event thread) and device-information replies
  // (library callback, controller lock held).
  void OnDevList(const char* text);
  void OnCamList(const char* text);
  void SetCamInfoP2P(const char* text);
  // Device sessions.
  int LoginDeviceP2P(DevInfoP2P& dev);  // 0, -1, -10, -11, -12 or the library's code
  void OpenDeviceWeb(const std::shared_ptr<DevInfoP2P>& dev);
  void CloseDeviceWeb(DevInfoP2P* dev);
  void StartDeviceThread(const std::shared_ptr<DevInfoP2P>& dev);
  void StartLoginThread(const std::shared_ptr<DevInfoP2P>& dev);
  void StopDeviceThread(DevInfoP2P& dev);
  void CloseAllConnections();
  void ReleaseAllDevices();
  void JoinAllCameraThreads();
  std::shared_ptr<DevInfoP2P> web_device();
  // The P2P library's events (its own threads).
  void OnP2PEvent(int user, int handle, int event, int param, int status, const char* text,
                  int len);
  // Test access to the queued records, front first.
  std::unique_ptr<CallBackMsg> TakeWorkerEvent() { return worker_queue_.PopFront(); }
  std::unique_ptr<CallBackMsg> TakeUiEvent() { return ui_queue_.PopFront(); }
  DeviceMap& devices() { return devices_; }
  CameraMap& cameras() { return cameras_; }
  int login_mode() const { return login_mode_; }
  bool stopping() const { return stop_; }

  // Script operations.
  void CliInit(const WCHAR* s0, const WCHAR* s1, const WCHAR* s2, const WCHAR* s3, int i4,
               const WCHAR* s5);
  void CliUnInit();
  int CliSetP2PPortRange(int first, int last);
  const std::u16string& CliGetVersion();
  int CliGetFirstIdelPicIndex();
  int CliSetVolume(int pane, int volume);
  int CliGetVolume(int pane);
  int CliSetAudioState(int pane, int on);
  int CliGetAudioState(int pane);
  void CliChangePageTo(int page);
  void CliEnableViewDoubleClick(int enabled);
  int CliSetPicNum(int n);
  int CliGetPicNum() const { return grid_.GetPicNum(); }
  int CliGetCurrPicIndex() const { return grid_.GetCurPicIndex(); }
  void CliFullScreen();
  void CliCloudInitSimple(const WCHAR* user, const WCHAR* password);
  void CliCloudSync();
  void CliCloudGetDeviceListSp();
  void CliCloudGetCamListSp();
  void CliDeviceSearch();
  void CliAddDeviceP2P(const WCHAR* id, const WCHAR* user, const WCHAR* password,
                       const WCHAR* name, int dev_port, int web_port);
  void CliLoginDeviceP2PTN(const WCHAR* id, const WCHAR* user, const WCHAR* password,
                           int dev_port, int web_port);
  void CliLoginoutDeviceP2PTN(const WCHAR* id);
  void CliDelDevice(const WCHAR* id);
  void CliOpenDeviceWeb(const WCHAR* id);
  void CliStartPlayTN(const WCHAR* id, int stream, int pane);
  void CliStopPlayTN(int pane);
  void CliStartPlaybackTN(const WCHAR* id, const WCHAR* time, int pane);
  void CliStopPlaybackTN();
  int CliControlPlaybackTN(int value);
  void CliQueryRecordTN(const WCHAR* id, const WCHAR* start, const WCHAR* end);
  void CliQueryRecordStatusTN(const WCHAR* id, const WCHAR* text);
  void CliStartListenAlertTN(const WCHAR* id, int value);
  void CliStopListenAlertTN(const WCHAR* id);

  // Camera threads and pane plays.
  int StartPanePlay(const std::string& key, int channel, int stream, int pane);
  bool CameraInPane(const std::string& key, int channel);  // pane_claims_mu_ held
  void StopPanePlay(int pane);
  // Browser thread: the panes whose live play of the key's channel ended on
  // its own are stopped and reported as closed (d = the library's status).
  void OnPlayEnded(const std::string& key, int channel, int status);
  // Browser thread: tells the page a pane closed, with the camera it played.
  void FirePaneClosed(int pane, int32_t d, const std::shared_ptr<PlayTask>& task);
  int StartRecordPlayback(const std::string& key, int channel, const std::string& time);
  void StopRecordPlayback();
  void StartCameraThread(const std::shared_ptr<PlayTask>& task, ThreadSlot PlayTask::*slot);
  PaneInfo& playback() { return playback_; }

  // The plug-in window's share (browser thread).
  void OnPluginWindowSize();
  void OnPaneNotify(WPARAM pane, LPARAM action);
  void LeaveFullScreen();

  // State the tests read.
  bool initialised() const { return initialised_; }
  int p2p_handle() const { return p2p_handle_; }
  std::u16string service_id() const;
  std::u16string service_key() const;
  std::u16string init_text() const;
  int current_page() const { return current_page_; }
  int list_serial_dev() const { return dev_list_serial_; }
  int list_serial_cam() const { return cam_list_serial_; }
  bool DeliveryTimerRunning();
  size_t PendingUiEvents() { return ui_queue_.Size(); }
  size_t PendingWorkerEvents() { return worker_queue_.Size(); }
  size_t PendingCommands() { return command_queue_.Size(); }
  PaneInfo& pane(int i) { return panes_[i]; }
  bool ThreadsRunning() const { return event_running_ || command_running_; }
  CVideoWndManger& grid() { return grid_; }
  CVideoWnd& record_wnd() { return record_wnd_; }
  bool full_screen() const { return full_screen_; }

 private:
  void PushRecord(CLockList<CallBackMsg>& queue, int32_t a, int32_t b, int32_t code, int32_t c,
                  int32_t d, const char* text, int32_t len);
  // PostToPage with a and b given: the library's list events keep the user
  // value and handle it called back with.
  void PostToPageAs(int32_t a, int32_t b, int32_t code, int32_t c, int32_t d,
                    const std::string& text, int32_t len, PageRoute route);
  void StopDeliveryTimer();
  void StartThreads();
  void StopThreads();
  // The event thread's last step for a record: on to the browser's queue.
  void ForwardToPage(const CallBackMsg& m);
  void CallPage(const char* function, const NPVariant* args, uint32_t count);

  std::atomic<bool> initialised_{false};
  std::atomic<bool> stop_{false};
  std::atomic<int> login_mode_{0};
  std::mutex lock_;  // the controller lock
  // Under lock_: the last status of connection ids no record held when the
  // library reported them. A fast device can bring a connection up before
  // the thread that made it has stored its id; the store claims the status.
  std::map<int, int> unclaimed_status_;
  mutable std::mutex config_mu_;
  std::u16string init_text_, service_id_, service_key_;
  std::atomic<int> p2p_handle_{0};
  PaneInfo panes_[kLivePanes];
  std::mutex pane_claims_mu_;  // makes a pane's claim of a camera one step across panes
  PaneInfo playback_;
  int current_page_ = 0;
  CVideoWndManger grid_;
  CVideoWnd record_wnd_;
  // Set while the grid fills the screen; the watcher tests Escape meanwhile.
  std::atomic<bool> full_screen_{false};
  std::thread full_screen_watcher_;
  void WatchEscape();
  void DestroyPaneWindows();
  std::atomic<int> dev_list_serial_{-1}, cam_list_serial_{-1};
  DeviceMap devices_;
  CameraMap cameras_;
  std::mutex web_mu_;  // guards web_device_ only
  std::shared_ptr<DevInfoP2P> web_device_;
  void StartSlot(const std::shared_ptr<DevInfoP2P>& dev,
                 void (CzronvifCtrl::*proc)(std::shared_ptr<DevInfoP2P>));
  void DeviceThreadProc(std::shared_ptr<DevInfoP2P> dev);
  void LoginThreadProc(std::shared_ptr<DevInfoP2P> dev);
  int WaitLoginUp(DevInfoP2P& dev, bool exit_ends_at_once);
  int WaitDevInfo(DevInfoP2P& dev, bool exit_ends_at_once);
  void OnConnectionEvent(int handle, int param, int status, const std::string& text);
  // Stores a new connection id in `c` and applies a status the library
  // reported for that id before it was stored; returns the id `c` held.
  // Never called under the controller lock.
  int ClaimConnection(DevInfoP2P& dev, DeviceConnection& c, int id);
  void PostDeviceWebAddress(const DevInfoP2P& dev);
  void OnDevInfoEvent(int status, const std::string& text);
  void OnListSerials(int user, int handle, int status, const std::string& text);
  void RestartDeviceThread(const std::string& key);
  void PlayThreadProc(std::shared_ptr<PlayTask> task);
  void QueryThreadProc(std::shared_ptr<PlayTask> task, ThreadSlot PlayTask::*slot);
  // A camera thread's login of the camera's device (null: none to log in, -1).
  int LoginCameraDevice(DevInfoP2P* dev);
  int SendCameraRequest(ThreadSlot PlayTask::*slot, const PlayTask& task);
  // Up to 3 library connects 100 ms apart until one succeeds or `give_up`
  // answers true; `after_try` runs after every try with the new id.
  int ConnectTries(const std::string& key, int remote_port, int local_port,
                   const std::function<bool()>& give_up,
                   const std::function<void(int)>& after_try);

  std::atomic<bool> event_running_{false}, command_running_{false};
  // Makes "the event thread runs, so the record goes to it" one step against
  // the thread's stop: no page event enters its queue once it stopped.
  std::mutex page_route_mu_;
  std::thread event_thread_, command_thread_;
  CLockList<CommandRecord> command_queue_;
  std::u16string version_;
};

// The P2P library's event callback and the controller it reaches (none: the
// events are dropped).
int P2PEventCallback(void* user, int handle, int event, int param, int status, const char* text,
                     int len);
void SetP2PEventTarget(CzronvifCtrl* ctrl);

// The module's controller, constructed at load and destroyed at unload.
CzronvifCtrl& Controller();
// The pointer Attach-window sets and Detach clears.
CzronvifCtrl* AttachedController();
void SetAttachedController(CzronvifCtrl* ctrl);

// An id the page gave, as a device or camera record's field holds it: the
// text an event sends back is the same whether or not a record was made.
std::string EchoedId(const std::string& id);

// ANSI (UTF-8) and UTF-16 for the controller's texts; null stays empty.
std::string Ansi(const WCHAR* text);
std::u16string Wide(const char* text);

}  // namespace npzr
