// The list texts applied to the controller's device and camera maps.
#include <chrono>
#include <thread>

#include "plugin/controller/ctrl.h"
#include "plugin/controller/p2p_api.h"
#include "plugin/trace.h"

namespace npzr {
namespace {
constexpr int kConnectTries = 3;
constexpr auto kConnectSpacing = std::chrono::milliseconds(100);
}  // namespace

int CzronvifCtrl::ConnectTries(const std::string& key, int remote_port, int local_port,
                               const std::function<bool()>& give_up,
                               const std::function<void(int)>& after_try) {
  int id = 0;
  for (int i = 0; i < kConnectTries; ++i) {
    if (i > 0) std::this_thread::sleep_for(kConnectSpacing);
    id = P2P().Connect(p2p_handle_, key.c_str(), remote_port & 0xffff, local_port & 0xffff);
    after_try(id);
    if (id != 0 || give_up()) break;
  }
  return id;
}

void CzronvifCtrl::OnDevList(const char* text) {
  ApplyDevList(
      text, devices_, [this] { return stop_.load(); },
      [this](DevInfoP2P& dev) {
        // A login holds the port of its connection: that connection stays.
        if (dev.login.id != 0 && dev.login_count > 0) return;
        // The state is the new connection's: a login waits until it is up.
        dev.login.state = 0;
        const int id = ConnectTries(
            dev.Key(), dev.dev_port, 0, [this] { return stop_.load(); },
            [this, &dev](int new_id) {
              TraceMsg("mapped port1:%d", P2P().GetLocalPort(p2p_handle_, new_id));
              dev.login.retried = 0;
            });
        // Every list applied would otherwise leave one more connection open.
        const int replaced = ClaimConnection(dev, dev.login, id);
        if (replaced != 0 && replaced != id) P2P().Disconnect(p2p_handle_, replaced);
      });
}

void CzronvifCtrl::OnCamList(const char* text) { ApplyCamList(text, cameras_); }

void CzronvifCtrl::SetCamInfoP2P(const char* text) {
  // Logged in to one device directly: its cameras replace all others. Threads
  // still working on a dropped record keep it alive.
  if (login_mode_ == 2) cameras_.Clear();
  const std::string cam_text = ApplyDevInfo(text, devices_, cameras_, [this](DevInfoP2P& dev) {
    if (dev.login.id != 0 || stop_) return;
    const int id = P2P().Connect(p2p_handle_, dev.Key().c_str(), dev.dev_port & 0xffff, 0);
    dev.login.id = id;
    dev.login.retried = 0;
    if (id == 0) dev.login.state = 0;
  });
  if (cam_text.empty()) return;
  if (login_mode_ == 1) SendDevCamList();
  PostToPage(kEvDeviceInfo, 0, 0, cam_text);
}

}  // namespace npzr
