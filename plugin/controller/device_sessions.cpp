// P2P device sessions: the login through a port-mapped connection, the web
// device, the device and login threads and their teardown.
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "plugin/controller/ctrl.h"
#include "plugin/controller/p2p_api.h"
#include "plugin/trace.h"

namespace npzr {
namespace {
constexpr auto kPoll = std::chrono::milliseconds(100);
constexpr int kLoginWaitSteps = 60;    // 6 s for the login connection
constexpr int kDevInfoWaitSteps = 300;  // 30 s for a device-information reply
constexpr int kLoginRefused = 1;       // the library's answer to wrong credentials
constexpr int kLibraryNoReply = -3;    // the library's code for a reply later than 5 s

const char kDeviceThreadExit[] = "**************** exit\r\n";
const char kLoginThreadExit[] = "**************** login device p2p exit\r\n";

}  // namespace

// Waits for the login connection: 1 up, else the state it ended with, or -1
// at once when exit_ends_at_once and exit_connect is set.
int CzronvifCtrl::WaitLoginUp(DevInfoP2P& dev, bool exit_ends_at_once) {
  for (int i = 0; i < kLoginWaitSteps; ++i) {
    const int state = dev.login.state;
    if (state == 1 || state == -4 || state == -1) break;
    if (dev.exit_connect) {
      if (exit_ends_at_once) return -1;
      break;
    }
    std::this_thread::sleep_for(kPoll);
  }
  return dev.login.state;
}

int CzronvifCtrl::LoginDeviceP2P(DevInfoP2P& dev) {
  const std::string key = dev.Key();
  if (dev.login.id != 0 && dev.login.state != 1) {
    const int state = WaitLoginUp(dev, false);
    if (state != 1) {
      TraceMsg("tcp_connect_state %d", state);
      PostToPage(kEvLogin, 0, -1, key);
      return -10;
    }
  } else if (dev.login.id == 0) {
    dev.login.state = 0;
    ClaimConnection(dev, dev.login,
                    ConnectTries(
                        key, dev.dev_port, 0, [this, &dev] { return dev.exit_connect || stop_; },
                        [&dev](int) { dev.login.retried = 0; }));
    const int state = WaitLoginUp(dev, true);
    if (state == -1 && dev.exit_connect) return -1;
    if (state != 1) {
      PostToPage(kEvLogin, 0, -1, key);
      return -10;
    }
  }
  if (dev.exit_connect) return -1;
  std::string user, password;
  {
    std::lock_guard<std::mutex> lock(dev.text_mu);
    user = TextOf(dev.user);
    password = TextOf(dev.password);
  }
  const int port = P2P().GetLocalPort(p2p_handle_, dev.login.id);
  const int r = P2P().LoginDevice(p2p_handle_, key.c_str(), port, user.c_str(), password.c_str());
  if (r == 0) {
    ++dev.login_count;
    return 0;
  }
  if (r == kLoginRefused) {
    PostToPage(kEvLogin, 0, -3, key);
    return -11;
  }
  // The page's -3 means a refused password: a late reply has its own code.
  const int code = r == kLibraryNoReply ? kLoginNoReply : r;
  PostToPage(kEvLogin, 0, code, key);
  return code;
}

std::shared_ptr<DevInfoP2P> CzronvifCtrl::web_device() {
  std::lock_guard<std::mutex> lock(web_mu_);
  return web_device_;
}

void CzronvifCtrl::OpenDeviceWeb(const std::shared_ptr<DevInfoP2P>& dev) {
  if (!dev) return;
  CloseDeviceWeb(web_device().get());
  const std::string key = dev->Key();
  auto stopping = [this] { return stop_.load(); };
  if (dev->web.id == 0) {
    dev->web.state = 0;
    ClaimConnection(*dev, dev->web,
                    ConnectTries(key, dev->web_port, 0, stopping,
                                 [&dev](int) { dev->web.retried = 0; }));
  }
  if (dev->media.id == 0) {
    ClaimConnection(*dev, dev->media,
                    ConnectTries(key, dev->dev_port, dev->dev_port, stopping, [&dev](int) {
                      dev->media.state = 0;
                      dev->media.retried = 0;
                    }));
  }
  {
    std::lock_guard<std::mutex> lock(web_mu_);
    web_device_ = dev;
  }
  if (dev->web.id == 0 || dev->media.id == 0) {
    // A local port that cannot be had (the device's own port taken on this
    // host, say) never comes up: the half that was made is let go and the
    // page is told now instead of never.
    CloseDeviceWeb(dev.get());
    PostToPage(kEvDeviceWeb, 0, -1, key);
  }
}

void CzronvifCtrl::CloseDeviceWeb(DevInfoP2P* dev) {
  {
    std::lock_guard<std::mutex> lock(web_mu_);
    if (!dev || !web_device_) return;
    web_device_.reset();
  }
  P2P().Disconnect(p2p_handle_, dev->web.id);
  P2P().Disconnect(p2p_handle_, dev->media.id);
  dev->web.id = 0;
  dev->web.state = 0;
  dev->media.id = 0;
  dev->media.state = 0;
}

void CzronvifCtrl::StopDeviceThread(DevInfoP2P& dev) {
  std::lock_guard<std::mutex> lock(dev.slot.mu);
  dev.slot.run = 0;
  P2P().StopDevice(p2p_handle_, dev.Key().c_str());
  dev.slot.Join();
}

void CzronvifCtrl::StartSlot(const std::shared_ptr<DevInfoP2P>& dev,
                             void (CzronvifCtrl::*proc)(std::shared_ptr<DevInfoP2P>)) {
  std::lock_guard<std::mutex> lock(dev->slot.mu);
  dev->slot.run = 0;
  P2P().StopDevice(p2p_handle_, dev->Key().c_str());
  dev->slot.Join();
  dev->slot.run = 1;
  dev->slot.thread = std::thread(proc, this, dev);
}

void CzronvifCtrl::StartDeviceThread(const std::shared_ptr<DevInfoP2P>& dev) {
  StartSlot(dev, &CzronvifCtrl::DeviceThreadProc);
}

void CzronvifCtrl::StartLoginThread(const std::shared_ptr<DevInfoP2P>& dev) {
  StartSlot(dev, &CzronvifCtrl::LoginThreadProc);
}

// The device-information outcome once it is no longer pending; a reply that
// never comes counts as a failure (-1) after 30 s.
int CzronvifCtrl::WaitDevInfo(DevInfoP2P& dev, bool exit_ends_at_once) {
  for (int i = 0; i < kDevInfoWaitSteps; ++i) {
    const int result = dev.devinfo_result;
    if (result != kDevInfoPending) return result;
    if (exit_ends_at_once && dev.exit_connect) return kDevInfoPending;
    // Teardown and restarts end the wait; the outcome is then not reported.
    if (!dev.slot.run) return kDevInfoPending;
    std::fputs("waitfor connect\n", stdout);
    std::fflush(stdout);
    std::this_thread::sleep_for(kPoll);
  }
  return dev.devinfo_result == kDevInfoPending ? -1 : dev.devinfo_result.load();
}

void CzronvifCtrl::DeviceThreadProc(std::shared_ptr<DevInfoP2P> dev) {
  if (!dev->slot.run) {
    TraceMsg("%s", kDeviceThreadExit);
    return;
  }
  const std::string key = dev->Key();
  dev->exit_connect = 0;
  const int r = LoginDeviceP2P(*dev);
  if (r == 0) {
    P2P().GetDevInfo(p2p_handle_, key.c_str());
    const int result = WaitDevInfo(*dev, false);
    if (result == 0) {
      PostToPage(kEvDeviceChecked, 0, 1, key);
    } else if (result != kDevInfoPending && dev->state == kDevAdded) {
      // Every failed request (c: the library's status, -1 also when no reply came in 30 s).
      PostToPage(kEvDeviceChecked, result, -2, key);
      TraceMsg("获取设备信息失败--------------");
    }
  } else if (r == -10) {
    if (dev->state == kDevAdded) PostToPage(kEvDeviceChecked, 0, -3, key);
    if (dev->state != kDevOffline) {
      dev->state = kDevOffline;
      SendDevCamList();
    }
  } else if (r == -11) {
    if (dev->state == kDevOffline) {
      dev->state = kDevOfflineRefused;
      SendDevCamList();
      PostToPage(kEvDeviceChecked, 0, -4, key);
    } else {
      dev->devinfo_result = -1;
      PostToPage(kEvDeviceChecked, 0, -5, key);
    }
  } else {
    dev->devinfo_result = -1;
    if (dev->state == kDevAdded) PostToPage(kEvDeviceChecked, 0, -6, key);
  }
  if (r == 0) {
    P2P().LogoutDevice(p2p_handle_, key.c_str());
    --dev->login_count;
  }
  dev->slot.run = 0;
  TraceMsg("%s", kDeviceThreadExit);
}

void CzronvifCtrl::LoginThreadProc(std::shared_ptr<DevInfoP2P> dev) {
  if (!dev->slot.run) {
    TraceMsg("%s", kLoginThreadExit);
    return;
  }
  const std::string key = dev->Key();
  dev->exit_connect = 0;
  if (LoginDeviceP2P(*dev) != 0) {
    dev->slot.run = 0;
    TraceMsg("%s", kLoginThreadExit);
    return;
  }
  if (dev->exit_connect) {
    dev->slot.run = 0;
    return;
  }
  P2P().GetDevInfo(p2p_handle_, key.c_str());
  const int result = WaitDevInfo(*dev, true);
  if (result == kDevInfoPending) {  // ended by teardown
    dev->slot.run = 0;
    return;
  }
  if (result == 0) {
    PostToPage(kEvDeviceLoggedIn, 0, 1, key);
    TraceMsg("获取设备信息成功--------------");
  } else if (result == -1) {
    PostToPage(kEvDeviceLoggedIn, 0, -2, key);
    TraceMsg("获取设备信息失败--------------");
  } else {
    PostToPage(kEvDeviceLoggedIn, 0, -3, key);
  }
  dev->slot.run = 0;
  TraceMsg("%s", kLoginThreadExit);
}

void CzronvifCtrl::CloseAllConnections() {
  for (const auto& dev : devices_.Snapshot()) {
    if (const int id = dev->login.id) P2P().CloseConnection(p2p_handle_, id);
    if (const int id = dev->web.id) P2P().CloseConnection(p2p_handle_, id);
  }
}

void CzronvifCtrl::ReleaseAllDevices() {
  // Taken out under the map's lock, worked on without it: a joined thread
  // may still walk the maps.
  for (const auto& dev : devices_.Snapshot()) {
    dev->exit_connect = 1;
    const std::string key = dev->Key();
    while (dev->login_count > 0) {
      P2P().LogoutDevice(p2p_handle_, key.c_str());
      --dev->login_count;
    }
    if (const int id = dev->login.id) P2P().Disconnect(p2p_handle_, id);
    if (const int id = dev->web.id) P2P().Disconnect(p2p_handle_, id);
    bool has_thread;
    {
      std::lock_guard<std::mutex> lock(dev->slot.mu);
      has_thread = dev->slot.thread.joinable();
    }
    if (has_thread) StopDeviceThread(*dev);
  }
}

void CzronvifCtrl::JoinAllCameraThreads() {
  for (const auto& cam : cameras_.Snapshot())
    for (ThreadSlot PlayTask::*slot : kCameraSlots) JoinCameraThread(*cam, slot);
}

}  // namespace npzr
