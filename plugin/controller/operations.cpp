// The controller's life cycle and the script operations that need no device,
// camera or pane window.
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/w32lite/version.h"
#include "platform/w32lite/winapp.h"
#include "plugin/controller/ctrl.h"
#include "plugin/controller/p2p_api.h"
#include "plugin/settings.h"
#include "plugin/trace.h"

namespace npzr {
namespace {
CzronvifCtrl g_controller;
std::atomic<CzronvifCtrl*> g_attached{nullptr};

constexpr size_t kModuleNameUnits = 260;

std::u16string DecodeText(const WCHAR* text) {
  char out[P2PTANDU_DECODE_SIZE] = {};
  const std::string in = Ansi(text);
  P2P().Decode(text ? in.c_str() : nullptr, out, DecodeKey().c_str());
  out[sizeof out - 1] = '\0';
  return Wide(out);
}
}  // namespace

CzronvifCtrl& Controller() { return g_controller; }
CzronvifCtrl* AttachedController() { return g_attached; }
void SetAttachedController(CzronvifCtrl* ctrl) { g_attached = ctrl; }

CzronvifCtrl::CzronvifCtrl() = default;

CzronvifCtrl::~CzronvifCtrl() {
  stop_ = true;
  SetP2PEventTarget(nullptr);
  StopDeliveryTimer();
  // A browser that never shut the plug-in down leaves the threads running.
  StopThreads();
  ReleaseAllDevices();
  JoinAllCameraThreads();
  cameras_.Clear();
  devices_.Clear();
  full_screen_ = false;
  if (full_screen_watcher_.joinable()) full_screen_watcher_.join();
  worker_queue_.Clear();
  ui_queue_.Clear();
  command_queue_.Clear();
}

int CzronvifCtrl::FindPaneById(int value) {
  for (int i = 0; i < kLivePanes; ++i)
    if (panes_[i].play_id == value) return i;
  return -1;
}

std::u16string CzronvifCtrl::service_id() const {
  std::lock_guard<std::mutex> lock(config_mu_);
  return service_id_;
}
std::u16string CzronvifCtrl::service_key() const {
  std::lock_guard<std::mutex> lock(config_mu_);
  return service_key_;
}
std::u16string CzronvifCtrl::init_text() const {
  std::lock_guard<std::mutex> lock(config_mu_);
  return init_text_;
}

void CzronvifCtrl::CliInit(const WCHAR* s0, const WCHAR* s1, const WCHAR* s2, const WCHAR* s3,
                           int i4, const WCHAR* s5) {
  if (initialised_) return;
  stop_ = false;
  dev_list_serial_ = -1;
  cam_list_serial_ = -1;
  {
    std::lock_guard<std::mutex> lock(config_mu_);
    init_text_ = s0 ? std::u16string(s0) : std::u16string();
    service_id_ = Wide(DefaultServiceId().c_str());
    service_key_ = Wide(DefaultServiceKey().c_str());
  }
  // Decoded outside the lock: the library is outside code.
  const bool have_id = s1 && *s1, have_key = s2 && *s2;
  const std::u16string id = have_id ? DecodeText(s1) : std::u16string();
  const std::u16string key = have_key ? DecodeText(s2) : std::u16string();
  {
    std::lock_guard<std::mutex> lock(config_mu_);
    if (have_id) service_id_ = id;
    if (have_key) service_key_ = key;
  }
  // What an earlier session or calls made without one left queued are not
  // this session's: its threads start on empty queues.
  worker_queue_.Clear();
  command_queue_.Clear();
  StartThreads();
  char access_key[P2PTANDU_DECODE_SIZE] = {};
  const std::string s5a = Ansi(s5);
  P2P().Decode(s5 ? s5a.c_str() : nullptr, access_key, DecodeKey().c_str());
  access_key[sizeof access_key - 1] = '\0';
  if (p2p_handle_ == 0) {
    const std::string s3a = Ansi(s3);
    P2P().Init(s3 ? s3a.c_str() : nullptr, i4, access_key);
    p2p_handle_ = P2P().Create();
    SetP2PEventTarget(this);
    P2P().SetCallback(p2p_handle_, P2PEventCallback,
                      reinterpret_cast<void*>(static_cast<intptr_t>(kCallbackUser)));
  }
  std::memset(access_key, 0, sizeof access_key);
  initialised_ = true;
  std::lock_guard<std::mutex> lock(web_mu_);
  web_device_.reset();
}

void CzronvifCtrl::CliUnInit() {
  dev_list_serial_ = -1;
  cam_list_serial_ = -1;
  if (!initialised_) return;
  stop_ = true;
  TraceMsg("CliUnInit 1");
  StopDeliveryTimer();
  TraceMsg("CliUnInit 2");
  for (int i = 0; i < kLivePanes; ++i) {
    if (panes_[i].play_id == 0) continue;
    CliStopPlayTN(i);
    panes_[i].play_id = 0;
    panes_[i].play_task.reset();
  }
  TraceMsg("CliUnInit 3");
  CloseAllConnections();
  StopThreads();
  TraceMsg("CliUnInit 4");
  worker_queue_.Clear();
  TraceMsg("CliUnInit 5");
  ui_queue_.Clear();
  TraceMsg("CliUnInit 5");
  if (std::shared_ptr<DevInfoP2P> web = web_device()) CloseDeviceWeb(web.get());
  TraceMsg("CliUnInit 6");
  ReleaseAllDevices();
  TraceMsg("CliUnInit 7");
  JoinAllCameraThreads();
  TraceMsg("CliUnInit 8");
  cameras_.Clear();
  devices_.Clear();
  if (const int h = p2p_handle_) {
    P2P().CloudLogout(h);
    P2P().StopSearch(h);
    P2P().Stop(h);
    P2P().Release(h);
    P2P().Cleanup();
  }
  SetP2PEventTarget(nullptr);
  // What the joined threads and the library posted since the queues were
  // emptied belongs to this session: the next one must not deliver it.
  worker_queue_.Clear();
  ui_queue_.Clear();
  TraceMsg("CliUnInit 9");
  {
    std::lock_guard<std::mutex> lock(config_mu_);
    init_text_.clear();
  }
  initialised_ = false;
  p2p_handle_ = 0;
  // The next library counts its connection ids afresh.
  std::lock_guard<std::mutex> lock(lock_);
  unclaimed_status_.clear();
}

int CzronvifCtrl::CliSetP2PPortRange(int first, int last) {
  return P2P().SetPortRange(first, last);  // -1: a range the library refuses
}

const std::u16string& CzronvifCtrl::CliGetVersion() {
  WCHAR name[kModuleNameUnits] = {};
  GetModuleFileNameW(zrw32::ModuleOf(reinterpret_cast<const void*>(&Controller)), name,
                     kModuleNameUnits);
  std::string text = "0,0,0,0";
  if (name[0] && PathFileExistsW(name)) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(name, &handle);
    std::vector<uint8_t> block(size);
    void* fixed = nullptr;
    UINT len = 0;
    if (size && GetFileVersionInfoW(name, handle, size, block.data()) &&
        VerQueryValueW(block.data(), u"\\", &fixed, &len) && len >= sizeof(VS_FIXEDFILEINFO)) {
      VS_FIXEDFILEINFO info;
      std::memcpy(&info, fixed, sizeof info);
      char buf[64];
      std::snprintf(buf, sizeof buf, "%d,%d,%d,%d", HIWORD(info.dwFileVersionMS),
                    LOWORD(info.dwFileVersionMS), HIWORD(info.dwFileVersionLS),
                    LOWORD(info.dwFileVersionLS));
      text = buf;
    }
  }
  version_ = Wide(text.c_str());
  return version_;
}

int CzronvifCtrl::CliGetFirstIdelPicIndex() {
  for (int i = 0; i < kLivePanes; ++i)
    if (panes_[i].play_id == 0) return i;
  return -1;
}

// Volume and audio act on the panes of the grid; 16..63 have no window.
int CzronvifCtrl::CliSetVolume(int pane, int volume) {
  if (pane < 0 || pane >= kGridPaneCount) return -1;
  PaneInfo& p = panes_[pane];
  // The library's answer: -1 for a volume outside 0..100.
  return p.play_id != 0 ? P2P().SetVolume(p2p_handle_, p.Key().c_str(), p.channel, volume) : 0;
}

int CzronvifCtrl::CliGetVolume(int pane) { return pane >= kLivePanes ? -1 : 0; }

int CzronvifCtrl::CliSetAudioState(int pane, int on) {
  if (pane < 0 || pane >= kGridPaneCount) return -1;
  PaneInfo& p = panes_[pane];
  if (p.play_id == 0) return 0;
  const std::string key = p.Key();
  if (on) {
    // The library's answer is the page's: a sound device that could not be
    // opened leaves the audio off.
    const int r = P2P().AudioOn(p2p_handle_, key.c_str(), p.channel);
    p.audio_on = r == 0 ? 1 : 0;
    return r;
  }
  P2P().AudioOff(p2p_handle_, key.c_str(), p.channel);
  p.audio_on = 0;
  return 0;
}

int CzronvifCtrl::CliGetAudioState(int pane) {
  if (pane < 0 || pane >= kGridPaneCount) return -1;
  PaneInfo& p = panes_[pane];
  if (p.play_id == 0 || !p.audio_on) return 0;
  // The play's sound device opens with its first sound, after the audio was
  // turned on: a library that can tell whether it could is asked; one that
  // cannot leaves the pane's audio flag as the answer.
  const auto state = P2P().GetAudioState;
  if (!state) return 1;
  return state(p2p_handle_, p.Key().c_str(), p.channel) == 1 ? 1 : 0;
}

}  // namespace npzr
