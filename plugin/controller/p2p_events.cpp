// The P2P library's event callback: connection states, device-information
// replies, answers and the cloud lists, turned into records for the page.
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>

#include "plugin/controller/ctrl.h"
#include "plugin/controller/p2p_api.h"
#include "plugin/trace.h"

namespace npzr {
namespace {
// A status-1 event whose local port comes back as this value is treated as a connection already
// gone: its early status is dropped and the web pair is closed instead of marked up.
constexpr int kUnmappedPort = 0xFFFF;
// A dev_id of this many bytes or more is not taken as a key, so the lookup below runs with an
// empty key.
constexpr size_t kReplyKeyBound = 512;
// Statuses of ids no record holds are mostly of connections already let go:
// only the newest few are kept (ids count up).
constexpr size_t kUnclaimedKept = 16;

// A number member of a JSON object, 0 when missing.
int JsonInt(const cJSON* object, const char* name) {
  // A missing member or one that is not a number both give 0, so a reply without "sn" reads as
  // serial 0.
  const cJSON* item = cJSON_GetObjectItem(object, name);
  return cJSON_IsNumber(item) ? item->valueint : 0;
}

// The controller that library events reach; while it is null, as after teardown, every event is
// dropped.
std::atomic<CzronvifCtrl*> g_callback_target{nullptr};
}  // namespace

void SetP2PEventTarget(CzronvifCtrl* ctrl) { g_callback_target = ctrl; }

// The library always gets 0 back; the user pointer carries the int given to SetCallback and is
// passed on as a plain value.
int P2PEventCallback(void* user, int handle, int event, int param, int status, const char* text,
                     int len) {
  CzronvifCtrl* ctrl = g_callback_target;
  if (!ctrl) return 0;
  const int user_value = static_cast<int>(reinterpret_cast<intptr_t>(user));
  ctrl->OnP2PEvent(user_value, handle, event, param, status, text, len);
  return 0;
}

void CzronvifCtrl::OnP2PEvent(int user, int handle, int event, int param, int status,
                              const char* text, int len) {
  // The library's text, never read past its stated length.
  const std::string t =
      text && len > 0 ? std::string(text, strnlen(text, static_cast<size_t>(len))) : std::string();
  const int32_t n = static_cast<int32_t>(t.size());
  // The whole dispatch runs under lock_, which ClaimConnection also takes: a connection status and
  // the storing of that connection's id never interleave.
  std::lock_guard<std::mutex> lock(lock_);
  switch (event) {
    case P2PTANDU_EV_GENERAL: PostToPage(kEvGeneral, param, status, t); break;
    case P2PTANDU_EV_CONNECTION: OnConnectionEvent(handle, param, status, t); break;
    case P2PTANDU_EV_DEVICE_INFO: OnDevInfoEvent(status, t); break;
    case P2PTANDU_EV_ALARM: PostToPage(kEvAlarm, param, status, t); break;
    case P2PTANDU_EV_RECORDS: PostToPage(kEvRecordQuery, param, status, t); break;
    case P2PTANDU_EV_RECORD_STATUS: PostToPage(kEvRecordStatus, param, status, t); break;
    case P2PTANDU_EV_PLAY_ENDED:
      // The pane is cleared on the browser thread, which owns the panes.
      PostUiEvent(0, 0, kPlayEnded, param, status, t.c_str(), n);
      break;
    case P2PTANDU_EV_LIST_SERIALS: OnListSerials(user, handle, status, t); break;
    case P2PTANDU_EV_DEVICE_LIST:
    case P2PTANDU_EV_CAMERA_LIST: {
      // As the library sent it at once, and again once the event thread applied it.
      const int32_t code = event == P2PTANDU_EV_DEVICE_LIST ? kEvDevList : kEvCamList;
      // The same list goes to the page twice, once on each route, with the same code.
      PostToPageAs(user, handle, code, status, 0, t, n, PageRoute::kAtOnce);
      PostToPageAs(user, handle, code, status, 0, t, n, PageRoute::kInOrder);
      break;
    }
    case P2PTANDU_EV_DEVICE_LIST_SN:
    case P2PTANDU_EV_CAMERA_LIST_SN: {
      const bool devs = event == P2PTANDU_EV_DEVICE_LIST_SN;
      PostToPageAs(user, handle, devs ? kEvDevListChanged : kEvCamListChanged, status, 0, t, n,
                   PageRoute::kInOrder);
      // Text that is not JSON still reaches the page; it just leaves the stored serial as it was.
      if (cJSON* json = cJSON_Parse(t.c_str())) {
        std::atomic<int>& serial = devs ? dev_list_serial_ : cam_list_serial_;
        const int sn = JsonInt(json, "sn");
        if (sn != serial) serial = sn;
        cJSON_Delete(json);
      }
      break;
    }
    default: break;
  }
}

// The event text is the device key and param the connection id; an id that no connection of the
// device holds yet is kept with its status, so that ClaimConnection can apply it once Connect's id
// is stored.
void CzronvifCtrl::OnConnectionEvent(int handle, int param, int status, const std::string& key) {
  std::shared_ptr<DevInfoP2P> dev = devices_.Find(key);
  if (!dev) return;
  const int32_t n = static_cast<int32_t>(key.size());
  const bool held = param == dev->web.id || param == dev->login.id || param == dev->media.id;
  if (param != 0 && !held) {
    unclaimed_status_[param] = status;
    // Erasing begin() after each insert keeps at most kUnclaimedKept entries.
    if (unclaimed_status_.size() > kUnclaimedKept) unclaimed_status_.erase(unclaimed_status_.begin());
  }
  // Status 1 marks up only the connection whose id equals param; the others keep their state.
  if (status == 1) {
    const int port = P2P().GetLocalPort(handle, param);
    std::printf("mapped port2:%d\n", port);
    std::fflush(stdout);
    if (port == kUnmappedPort) {
      unclaimed_status_.erase(param);  // gone already: nothing to claim
      CloseDeviceWeb(dev.get());
    } else {
      for (DeviceConnection* c : {&dev->web, &dev->login, &dev->media})
        if (c->id == param) c->state = 1;
    }
  } else if (status == -4 || status == -1) {
    CloseDeviceWeb(dev.get());
  } else if ((status == 0 || status == -2 || status == -3) && !stop_) {
    // A drop reopens the dropped connection, once.
    struct Reopen {
      DeviceConnection* c;
      int remote, local;
    };
    const Reopen reopens[] = {{&dev->web, dev->web_port, 0},
                              {&dev->login, dev->dev_port, 0},
                              {&dev->media, dev->dev_port, dev->dev_port}};
    for (const Reopen& r : reopens) {
      // A connection is reopened at most once per claim: retried is set here and reset only by the
      // callbacks that claim a new id.
      if (r.c->id != param || param == 0 || r.c->retried) continue;
      P2P().Disconnect(p2p_handle_, r.c->id);
      r.c->id = P2P().Connect(p2p_handle_, key.c_str(), r.remote & 0xffff, r.local & 0xffff);
      r.c->state = 0;
      r.c->retried = 1;
      break;
    }
  }
  // The login connection records every status, not just 1, which is what WaitLoginUp stops on (1,
  // -4, -1).
  if (param != 0 && param == dev->login.id) dev->login.state = status;
  // The address is posted only once web and media are both up. For example, a -2 on media while
  // web is up posts kEvDeviceWeb with -2; a 1 on web while media is still 0 posts nothing here.
  if (dev->web.state == 1 && dev->media.state == 1) {
    PostDeviceWebAddress(*dev);
  } else if (status != 1) {
    PostToPage(kEvDeviceWeb, 0, status, key);
  }
  PostToPage(kEvConnection, status, 1, key);
  if (dev->login.state == 1 && dev->state == kDevOffline) {
    // The device answers again: the event thread stops the old device thread
    // and starts a new one; the callback never waits for a device thread.
    PostEvent(0, 0, kRestartDeviceThread, 0, 0, key.c_str(), n);
  }
}

// 64 bytes hold the 17-character prefix and any int port, so len is the whole text.
void CzronvifCtrl::PostDeviceWebAddress(const DevInfoP2P& dev) {
  char url[64];
  const int len = std::snprintf(url, sizeof url, "http://127.0.0.1:%d",
                                P2P().GetLocalPort(p2p_handle_, dev.web.id));
  PostToPage(kEvDeviceWeb, 0, 1, std::string(url, static_cast<size_t>(len)));
}

// Stores the new id and returns the one it replaced. If the status for that id came in first (say
// Connect returned 7 and "7 up" arrived before this), that status is applied here as the event
// would have applied it, and its entry is removed.
int CzronvifCtrl::ClaimConnection(DevInfoP2P& dev, DeviceConnection& c, int id) {
  std::lock_guard<std::mutex> lock(lock_);
  const int before = c.id.exchange(id);
  const auto early = unclaimed_status_.find(id);
  if (id == 0 || early == unclaimed_status_.end()) return before;
  const int status = early->second;
  unclaimed_status_.erase(early);
  // What the event would have done had the id been stored in time.
  const bool login = &c == &dev.login;
  if (login)
    c.state = status;  // the login connection keeps the last status
  else if (status == 1)
    c.state = 1;
  if (status != 1) return before;
  if (!login && dev.web.state == 1 && dev.media.state == 1) PostDeviceWebAddress(dev);
  if (login && dev.state == kDevOffline) {
    const std::string key = dev.Key();
    PostEvent(0, 0, kRestartDeviceThread, 0, 0, key.c_str(), static_cast<int32_t>(key.size()));
  }
  return before;
}

// A non-zero status carries the device key as text and ends WaitDevInfo with that status; a zero
// status carries the reply JSON, whose dev_id names the device.
void CzronvifCtrl::OnDevInfoEvent(int status, const std::string& text) {
  if (status != 0) {
    std::shared_ptr<DevInfoP2P> dev = devices_.Find(text);
    if (!dev) return;
    dev->devinfo_result = status;
    PostToPage(kEvDeviceInfo, -1, 0, std::string(), 0, PageRoute::kAtOnce);
    return;
  }
  cJSON* json = cJSON_Parse(text.c_str());
  if (!json) return;
  const cJSON* id = cJSON_GetObjectItem(json, "dev_id");
  std::string key;
  if (cJSON_IsString(id) && id->valuestring && strnlen(id->valuestring, kReplyKeyBound) < kReplyKeyBound)
    key = id->valuestring;
  cJSON_Delete(json);
  std::shared_ptr<DevInfoP2P> dev = devices_.Find(key);
  if (!dev) return;
  TraceMsg("P2PTANDU_CB_CALLBACK_GET_DEVINFO SetCamInfoP2P 1");
  // Cameras are applied before the result is set to 0, so a thread waiting in WaitDevInfo sees
  // them in place when it wakes.
  SetCamInfoP2P(text.c_str());
  TraceMsg("P2PTANDU_CB_CALLBACK_GET_DEVINFO SetCamInfoP2P 2");
  dev->devinfo_result = 0;
  TraceMsg("P2PTANDU_CB_CALLBACK_GET_DEVINFO SetCamInfoP2P 3");
}

// Bit 1 of the mask means the device serial changed and bit 2 the camera serial. A serial still at
// -1 is only recorded. For example, stored devs 5 and cams -1, with a reply of 6 and 3, stores
// both and posts 1. Unparsable JSON posts nothing.
void CzronvifCtrl::OnListSerials(int user, int handle, int status, const std::string& text) {
  int mask = 0;
  if (status == 0) {
    cJSON* json = cJSON_Parse(text.c_str());
    if (!json) return;
    struct Serial {
      const char* name;
      std::atomic<int>& stored;
      int bit;
    };
    const Serial serials[] = {{"devs_sn", dev_list_serial_, 1}, {"cams_sn", cam_list_serial_, 2}};
    for (const Serial& s : serials) {
      const int sn = JsonInt(json, s.name);
      if (s.stored == -1) {
        s.stored = sn;
      } else if (s.stored != sn) {
        s.stored = sn;
        mask |= s.bit;
      }
    }
    cJSON_Delete(json);
  }
  PostToPageAs(user, handle, kEvListSerials, status != 0 ? status : mask, 0, text,
               static_cast<int32_t>(text.size()), PageRoute::kInOrder);
}

// The old thread is joined first; the result is set back to pending before the new thread starts,
// so its WaitDevInfo waits for a fresh reply instead of reading the last one.
void CzronvifCtrl::RestartDeviceThread(const std::string& key) {
  std::shared_ptr<DevInfoP2P> dev = devices_.Find(key);
  if (!dev || stop_) return;
  StopDeviceThread(*dev);
  dev->devinfo_result = kDevInfoPending;
  StartDeviceThread(dev);
}

}  // namespace npzr
