// The camera threads (live play or playback, record query, record status,
// alarm listening) and the plays they start in the panes.
#include <cstring>

#include "plugin/controller/ctrl.h"
#include "plugin/controller/p2p_api.h"
#include "plugin/trace.h"

namespace npzr {
namespace {
constexpr int kBusyOn = 5;
constexpr int kBusyOff = 0;

struct TaskView {
  std::string id, devid, rq_start, rq_end, rs_text, pb_time;
};

TaskView ViewOf(const PlayTask& t) {
  std::lock_guard<std::mutex> lock(t.text_mu);
  return {TextOf(t.id), TextOf(t.devid), TextOf(t.rq_start), TextOf(t.rq_end), TextOf(t.rs_text),
          TextOf(t.pb_time)};
}

// A playback's start as a live start's outcome: 0 playing, else why not
// (the library's code, -1 when it gave none).
int PlaybackOutcome(int id) {
  if (id > 0) return 0;
  if (id < 0) return id;
  return -1;
}

// The event that answers a camera thread's request.
int32_t RequestEvent(ThreadSlot PlayTask::*slot) {
  if (slot == &PlayTask::alarm) return kEvAlarm;
  if (slot == &PlayTask::rq) return kEvRecordQuery;
  return kEvRecordStatus;
}
}  // namespace

void JoinCameraThread(PlayTask& task, ThreadSlot PlayTask::*slot) {
  ThreadSlot& s = task.*slot;
  std::lock_guard<std::mutex> lock(s.mu);
  s.run = 0;
  s.Join();
}

void CzronvifCtrl::StartCameraThread(const std::shared_ptr<PlayTask>& task,
                                     ThreadSlot PlayTask::*slot) {
  ThreadSlot& s = task.get()->*slot;
  std::lock_guard<std::mutex> lock(s.mu);
  s.Join();
  s.run = 1;
  if (slot == &PlayTask::play)
    s.thread = std::thread(&CzronvifCtrl::PlayThreadProc, this, task);
  else
    s.thread = std::thread(&CzronvifCtrl::QueryThreadProc, this, task, slot);
}

int CzronvifCtrl::LoginCameraDevice(DevInfoP2P* dev) {
  if (!dev) return -1;  // no device to log in: the page hears it as a failed login
  dev->exit_connect = 0;
  const int r = LoginDeviceP2P(*dev);
  if (r == -11) {
    // A known device that refused the password is marked so in the lists.
    int known = kDevKnown;
    dev->state.compare_exchange_strong(known, kDevRefused);
    SendDevCamList();
  }
  return r;
}

void CzronvifCtrl::PlayThreadProc(std::shared_ptr<PlayTask> task) {
  if (!task->play.run) return;
  const TaskView v = ViewOf(*task);
  const int pane = task->pane;
  const int mode = task->mode;
  std::shared_ptr<DevInfoP2P> dev = devices_.Find(v.devid);
  const int r = LoginCameraDevice(dev.get());
  if (r != 0) {
    // The pane hears why it stays empty, a refused password too.
    PostToPage(kEvPlayLoginFailed, pane, r, v.id, kCameraIdSize);
  } else if (mode == 1) {
    const int result = StartPanePlay(v.devid, task->chlid, task->stream, pane);
    if (result != 0) {
      // Only a pane that plays gives its login back when it stops.
      P2P().LogoutDevice(p2p_handle_, v.devid.c_str());
      --dev->login_count;
    }
    PostToPage(kEvPlayStarted, pane, result, v.id, kCameraIdSize);
  } else if (mode == 2) {
    const int id = StartRecordPlayback(v.devid, task->chlid, v.pb_time);
    PostToPage(kEvPlayStarted, pane, PlaybackOutcome(id), v.id, kCameraIdSize);
  }
  // The animation the start turned on: the playback pane's for a playback.
  if (mode == 2)
    record_wnd_.PostBusy(kBusyOff);
  else
    grid_.PostToPane(pane, kBusyOff);
  task->play.run = 0;
}

int CzronvifCtrl::SendCameraRequest(ThreadSlot PlayTask::*slot, const PlayTask& task) {
  TraceMsg("Start Requery Record");
  const TaskView v = ViewOf(task);
  const int h = p2p_handle_;
  const char* key = v.devid.c_str();
  if (slot == &PlayTask::alarm) return P2P().StartListenAlarm(h, key, task.chlid);
  if (slot == &PlayTask::rq)
    return P2P().QueryRecord(h, key, task.chlid, v.rq_start.c_str(), v.rq_end.c_str());
  return P2P().QueryRecordStatus(h, key, task.chlid, v.rs_text.c_str());
}

void CzronvifCtrl::QueryThreadProc(std::shared_ptr<PlayTask> task, ThreadSlot PlayTask::*slot) {
  ThreadSlot& s = task.get()->*slot;
  if (!s.run) return;
  const TaskView v = ViewOf(*task);
  std::shared_ptr<DevInfoP2P> dev = devices_.Find(v.devid);
  // Each request's own event, also when it fails before the device answers.
  int r = LoginCameraDevice(dev.get());
  if (r == 0) r = SendCameraRequest(slot, *task);
  if (r != 0) PostToPage(RequestEvent(slot), 0, r, v.id);
  s.run = 0;
}

int CzronvifCtrl::StartPanePlay(const std::string& key, int channel, int stream, int pane) {
  if (!initialised_ || pane < 0 || pane >= kGridPaneCount) return -1;
  PaneInfo& p = panes_[pane];
  {
    // The library holds one play per camera and channel: a second pane for a
    // camera already playing (or starting) would take the first pane's play.
    std::lock_guard<std::mutex> claims(pane_claims_mu_);
    if (CameraInPane(key, channel)) return -1;
    std::lock_guard<std::mutex> lock(p.mu);
    if (p.play_id != 0 || p.starting) return -1;
    p.starting = true;
    p.channel = channel;
    StoreText(p.device_key, key);
  }
  grid_.PostToPane(pane, kBusyOn);
  const int r = P2P().StartPlay(p2p_handle_, static_cast<intptr_t>(grid_.GetPaneVideoHwnd(pane)),
                                key.c_str(), channel, stream);
  grid_.PostToPane(pane, kBusyOff);
  std::lock_guard<std::mutex> lock(p.mu);
  p.starting = false;
  if (r != 0) {
    p.channel = 0;
    std::memset(p.device_key, 0, sizeof p.device_key);
    return r;
  }
  p.play_id = 1;
  return 0;
}

bool CzronvifCtrl::CameraInPane(const std::string& key, int channel) {
  for (int i = 0; i < kGridPaneCount; ++i) {
    PaneInfo& other = panes_[i];
    std::lock_guard<std::mutex> lock(other.mu);
    if ((other.play_id != 0 || other.starting) && other.channel == channel &&
        TextOf(other.device_key) == key)
      return true;
  }
  return false;
}

void CzronvifCtrl::StopPanePlay(int pane) {
  if (pane < 0 || pane >= kGridPaneCount) return;
  grid_.PostToPane(pane, kBusyOff);
  PaneInfo& p = panes_[pane];
  if (p.play_id == 0) return;
  CliSetAudioState(pane, 0);
  const std::string key = p.Key();
  P2P().StopPlay(p2p_handle_, key.c_str(), p.channel);
  P2P().LogoutDevice(p2p_handle_, key.c_str());
  if (std::shared_ptr<DevInfoP2P> dev = devices_.Find(key)) --dev->login_count;
  {
    std::lock_guard<std::mutex> lock(p.mu);
    p.play_id = 0;
    p.channel = 0;
    std::memset(p.device_key, 0, sizeof p.device_key);
  }
  if (HWND video = grid_.GetPaneVideoHwnd(pane)) InvalidateRect(video, nullptr, TRUE);
}

int CzronvifCtrl::StartRecordPlayback(const std::string& key, int channel,
                                      const std::string& time) {
  if (!initialised_) return -1;
  PaneInfo& p = playback_;
  {
    std::lock_guard<std::mutex> lock(p.mu);
    if (p.play_id != 0 || p.starting) return -1;
    p.starting = true;
  }
  record_wnd_.PostBusy(kBusyOn);
  const int r = P2P().StartPlayback(p2p_handle_, static_cast<intptr_t>(record_wnd_.pannel.hwnd),
                                    key.c_str(), channel, time.c_str());
  record_wnd_.PostBusy(kBusyOff);
  std::lock_guard<std::mutex> lock(p.mu);
  p.starting = false;
  if (r > 0) {
    p.channel = channel;
    StoreText(p.device_key, key);
    p.play_id = r;
  }
  return r;
}

void CzronvifCtrl::StopRecordPlayback() {
  record_wnd_.PostBusy(kBusyOff);
  PaneInfo& p = playback_;
  if (const int id = p.play_id) {
    P2P().StopPlayback(id);
    std::lock_guard<std::mutex> lock(p.mu);
    p.play_id = 0;
    p.channel = 0;
    std::memset(p.device_key, 0, sizeof p.device_key);
  }
  if (IsWindow(record_wnd_.pannel.hwnd)) InvalidateRect(record_wnd_.pannel.hwnd, nullptr, TRUE);
}

}  // namespace npzr
