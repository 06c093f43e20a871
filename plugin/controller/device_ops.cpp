// Script operations of the cloud account and the devices.
#include <set>
#include <vector>

#include "plugin/controller/ctrl.h"
#include "plugin/controller/p2p_api.h"

namespace npzr {
namespace {
// Finds or creates the device record and fills it from the page's values.
std::shared_ptr<DevInfoP2P> FillDevice(DeviceMap& devices, const std::string& id,
                                       const std::string& user, const std::string& password,
                                       const std::string& name, int dev_port, int web_port) {
  std::shared_ptr<DevInfoP2P> dev =
      devices.Slot(id, [] { return std::make_shared<DevInfoP2P>(); });
  {
    std::lock_guard<std::mutex> lock(dev->text_mu);
    StoreText(dev->key, id);
    StoreText(dev->name, id);
    StoreText(dev->user, user);
    StoreText(dev->password, password);
    if (!name.empty()) StoreText(dev->name, name);
  }
  dev->dev_port = dev_port;
  dev->web_port = web_port;
  dev->devinfo_result = kDevInfoPending;
  dev->state = kDevAdded;
  return dev;
}
}  // namespace

void CzronvifCtrl::CliCloudInitSimple(const WCHAR* user, const WCHAR* password) {
  if (!initialised_) {
    PostToPage(kEvListSerials, -1, 0);  // no session: told as a failed login
    return;
  }
  stop_ = false;
  dev_list_serial_ = -1;
  cam_list_serial_ = -1;
  login_mode_ = 1;
  const std::string id = Ansi(service_id().c_str()), key = Ansi(service_key().c_str());
  const std::string server = Ansi(init_text().c_str());
  const int r = P2P().CloudLogin(p2p_handle_, id.c_str(), key.c_str(), server.c_str(),
                                 Ansi(user).c_str(), Ansi(password).c_str(), 0);
  if (r == 0)
    QueueCommand("{ \"cmd\": \"cmd_get_list\" }");
  else
    PostToPage(kEvListSerials, r, 0);  // the serials a login brings: c = the cloud's refusal
}

// A list call the library refuses (no cloud login) is answered by its event, c = its code.
void CzronvifCtrl::CliCloudSync() {
  if (const int r = P2P().GetSn(p2p_handle_)) PostToPage(kEvListSerials, r, 0);
}
void CzronvifCtrl::CliCloudGetDeviceListSp() {
  if (const int r = P2P().GetDevList(p2p_handle_)) PostToPage(kEvDevList, r, 0);
}
void CzronvifCtrl::CliCloudGetCamListSp() {
  if (const int r = P2P().GetCamList(p2p_handle_)) PostToPage(kEvCamList, r, 0);
}
void CzronvifCtrl::CliDeviceSearch() {
  P2P().StopSearch(p2p_handle_);
  // A search that cannot start (no session) is told where its answers would come.
  if (const int r = P2P().StartSearch(p2p_handle_)) PostToPage(kEvGeneral, 0, r);
}

void CzronvifCtrl::CliAddDeviceP2P(const WCHAR* id, const WCHAR* user, const WCHAR* password,
                                   const WCHAR* name, int dev_port, int web_port) {
  const std::string key = Ansi(id);
  if (key.empty()) return;
  if (!initialised_) {
    // Nothing is filed or started: a thread of no session would post into the next one.
    PostToPage(kEvDeviceChecked, 0, -1, EchoedId(key));
    return;
  }
  StartDeviceThread(FillDevice(devices_, key, Ansi(user), Ansi(password), Ansi(name), dev_port,
                               web_port));
}

void CzronvifCtrl::CliLoginDeviceP2PTN(const WCHAR* id, const WCHAR* user, const WCHAR* password,
                                       int dev_port, int web_port) {
  const std::string key = Ansi(id);
  if (key.empty()) return;
  if (!initialised_) {
    PostToPage(kEvDeviceLoggedIn, 0, -1, EchoedId(key));  // as CliAddDeviceP2P
    return;
  }
  stop_ = false;
  login_mode_ = 2;
  StartLoginThread(FillDevice(devices_, key, Ansi(user), Ansi(password), "", dev_port, web_port));
}

void CzronvifCtrl::CliLoginoutDeviceP2PTN(const WCHAR* id) {
  const std::string key = Ansi(id);
  if (key.empty()) return;
  std::shared_ptr<DevInfoP2P> dev = devices_.Find(key);
  if (!dev) return;
  StopDeviceThread(*dev);
  if (dev->login_count > 0) {
    P2P().LogoutDevice(p2p_handle_, key.c_str());
    --dev->login_count;
  }
  if (const int conn = dev->login.id) {
    P2P().Disconnect(p2p_handle_, conn);
    dev->login.id = 0;
  }
}

void CzronvifCtrl::CliDelDevice(const WCHAR* id) {
  const std::string key = Ansi(id);
  if (key.empty()) return;
  std::shared_ptr<DevInfoP2P> dev;
  std::vector<std::shared_ptr<PlayTask>> cams;
  {
    // Out of both maps under the controller lock, so that no library event
    // works on the device meanwhile; its threads are stopped outside it.
    std::lock_guard<std::mutex> lock(lock_);
    dev = devices_.Erase(key);
    if (dev) {
      std::set<std::string> ids;
      {
        std::lock_guard<std::mutex> text(dev->text_mu);
        for (int i = 0; i < dev->chl_count && i < kMaxChannels; ++i)
          ids.insert(TextOf(dev->chl_ids[i]));
      }
      for (const std::string& cam_id : ids)
        if (auto cam = cameras_.Erase(cam_id)) cams.push_back(std::move(cam));
    }
  }
  if (dev) {
    dev->exit_connect = 1;
    StopDeviceThread(*dev);
    if (web_device() == dev) CloseDeviceWeb(dev.get());
  }
  for (const auto& cam : cams)
    for (ThreadSlot PlayTask::*slot : kCameraSlots) JoinCameraThread(*cam, slot);
  SendDevCamList(true);
}

void CzronvifCtrl::CliOpenDeviceWeb(const WCHAR* id) {
  const std::string key = Ansi(id);
  if (std::shared_ptr<DevInfoP2P> dev = key.empty() ? nullptr : devices_.Find(key))
    OpenDeviceWeb(dev);
  else
    PostToPage(kEvDeviceWeb, 0, -1, EchoedId(key));  // no such device: no connection can be made
}

}  // namespace npzr
