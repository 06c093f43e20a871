// Script operations of the live plays, the record playback, the record
// queries and the alarms.
#include <cstring>

#include "plugin/controller/ctrl.h"
#include "plugin/controller/p2p_api.h"

namespace npzr {
namespace {
constexpr unsigned kMaxStream = 8;
constexpr int kBusyOn = 5;

// The device of a camera when it is logged in, else null.
std::shared_ptr<DevInfoP2P> LoggedInDevice(DeviceMap& devices, const PlayTask& task) {
  std::string devid;
  {
    std::lock_guard<std::mutex> lock(task.text_mu);
    devid = TextOf(task.devid);
  }
  std::shared_ptr<DevInfoP2P> dev = devices.Find(devid);
  return dev && dev->login_count > 0 ? dev : nullptr;
}

}  // namespace

void CzronvifCtrl::CliStartPlayTN(const WCHAR* id, int stream, int pane) {
  const std::string key = Ansi(id);
  std::shared_ptr<PlayTask> task = key.empty() ? nullptr : cameras_.Find(key);
  if (!task || static_cast<unsigned>(stream) > kMaxStream) {
    PostToPage(kEvPlayStarted, pane, -1, EchoedId(key), kCameraIdSize);
    return;
  }
  task->pane = pane;
  task->stream = stream;
  task->mode = 1;
  // No session, no pane, a pane without a window (16..63) or one that plays
  // already: refused at once, nothing logs in, a playing pane keeps its camera.
  if (!initialised_ || pane < 0 || pane >= kGridPaneCount || panes_[pane].play_id != 0) {
    PostToPage(kEvPlayStarted, pane, -1, task->Id(), kCameraIdSize);
    return;
  }
  panes_[pane].play_task = task;
  grid_.PostToPane(pane, kBusyOn);
  StartCameraThread(task, &PlayTask::play);
}

void CzronvifCtrl::CliStopPlayTN(int pane) {
  if (pane < 0 || pane >= kGridPaneCount) return;
  PaneInfo& p = panes_[pane];
  if (std::shared_ptr<PlayTask> task = p.play_task) {
    JoinCameraThread(*task, &PlayTask::play);
    task->mode = 0;
    p.play_task.reset();
  }
  StopPanePlay(pane);
}

void CzronvifCtrl::OnPlayEnded(const std::string& key, int channel, int status) {
  for (int i = 0; i < kGridPaneCount; ++i) {
    PaneInfo& p = panes_[i];
    if (p.play_id == 0 || p.channel != channel || p.Key() != key) continue;
    const std::shared_ptr<PlayTask> task = p.play_task;
    // As the pane's close button does: the play stops, its login is given
    // back and the pane shows its background instead of the last picture.
    CliStopPlayTN(i);
    FirePaneClosed(i, status, task);
  }
}

void CzronvifCtrl::CliStartPlaybackTN(const WCHAR* id, const WCHAR* time, int pane) {
  const std::string key = Ansi(id);
  std::shared_ptr<PlayTask> task = key.empty() ? nullptr : cameras_.Find(key);
  if (!task) {
    PostToPage(kEvPlayStarted, pane, -1, EchoedId(key), kCameraIdSize);
    return;
  }
  task->pane = pane;
  {
    std::lock_guard<std::mutex> lock(task->text_mu);
    std::memset(task->pb_time, 0, sizeof task->pb_time);
    StoreText(task->pb_time, Ansi(time));
  }
  task->mode = 2;
  // One playback at a time (the running one goes on), and none without a session.
  if (!initialised_ || playback_.play_id != 0) {
    PostToPage(kEvPlayStarted, pane, -1, task->Id(), kCameraIdSize);
    return;
  }
  playback_.play_task = task;
  record_wnd_.PostBusy(kBusyOn);
  StartCameraThread(task, &PlayTask::play);
}

void CzronvifCtrl::CliStopPlaybackTN() {
  if (std::shared_ptr<PlayTask> task = playback_.play_task) {
    JoinCameraThread(*task, &PlayTask::play);
    task->mode = 0;
    playback_.play_task.reset();
  }
  StopRecordPlayback();
}

int CzronvifCtrl::CliControlPlaybackTN(int value) {
  std::shared_ptr<PlayTask> task = playback_.play_task;
  if (task && playback_.play_id != 0 && LoggedInDevice(devices_, *task)) {
    // The library's answer: -1 for a value outside 1..5 or no such playback,
    // else the device's.
    return P2P().ControlPlayback(playback_.play_id, value);
  }
  // No playback runs (or it is still starting): the page hears that none plays.
  if (task)
    PostToPage(kEvPlayStarted, task->pane, -1, task->Id(), kCameraIdSize);
  else
    PostToPage(kEvPlayStarted, 0, -1, "", kCameraIdSize);
  return -1;
}

void CzronvifCtrl::CliQueryRecordTN(const WCHAR* id, const WCHAR* start, const WCHAR* end) {
  const std::string key = Ansi(id);
  std::shared_ptr<PlayTask> task = key.empty() ? nullptr : cameras_.Find(key);
  if (!task) {
    PostToPage(kEvRecordQuery, 0, -1, EchoedId(key));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(task->text_mu);
    StoreText(task->rq_start, Ansi(start));
    StoreText(task->rq_end, Ansi(end));
  }
  StartCameraThread(task, &PlayTask::rq);
}

void CzronvifCtrl::CliQueryRecordStatusTN(const WCHAR* id, const WCHAR* text) {
  const std::string key = Ansi(id);
  std::shared_ptr<PlayTask> task = key.empty() ? nullptr : cameras_.Find(key);
  if (!task) {
    PostToPage(kEvRecordStatus, 0, -1, EchoedId(key));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(task->text_mu);
    StoreText(task->rs_text, Ansi(text));
  }
  StartCameraThread(task, &PlayTask::rs);
}

void CzronvifCtrl::CliStartListenAlertTN(const WCHAR* id, int) {
  const std::string key = Ansi(id);
  std::shared_ptr<PlayTask> task = key.empty() ? nullptr : cameras_.Find(key);
  if (task)
    StartCameraThread(task, &PlayTask::alarm);
  else
    PostToPage(kEvAlarm, 0, -1, EchoedId(key));
}

void CzronvifCtrl::CliStopListenAlertTN(const WCHAR* id) {
  const std::string key = Ansi(id);
  std::shared_ptr<PlayTask> task = key.empty() ? nullptr : cameras_.Find(key);
  if (!task) return;
  if (std::shared_ptr<DevInfoP2P> dev = LoggedInDevice(devices_, *task))
    P2P().StopListenAlarm(p2p_handle_, dev->Key().c_str(), task->chlid);
}

}  // namespace npzr
