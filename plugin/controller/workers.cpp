// The event thread (moves worker records on to the page, driving the list
// calls) and the command thread (JSON commands for the P2P library).
#include <cjson/cJSON.h>

#include <chrono>
#include <cstring>

#include "plugin/controller/ctrl.h"
#include "plugin/controller/p2p_api.h"

namespace npzr {
namespace {
constexpr auto kPollPeriod = std::chrono::milliseconds(100);
constexpr size_t kCommandNameSize = 120;

// The member's string when it is one and shorter than size bytes; else empty.
std::string JsonGetString(const cJSON* object, const char* key, size_t size) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  if (!cJSON_IsString(item) || !item->valuestring) return {};
  const size_t n = std::strlen(item->valuestring);
  return n < size ? std::string(item->valuestring, n) : std::string();
}

void RunWorker(std::atomic<bool>& running, void (CzronvifCtrl::*pass)(), CzronvifCtrl* ctrl) {
  while (running) {
    (ctrl->*pass)();
    // Sleeps in short steps so that a stop does not wait a whole period.
    for (int i = 0; i < 10 && running; ++i) std::this_thread::sleep_for(kPollPeriod / 10);
  }
}
}  // namespace

void CzronvifCtrl::StartThreads() {
  StopThreads();
  event_running_ = true;
  event_thread_ = std::thread(RunWorker, std::ref(event_running_), &CzronvifCtrl::EventWorker, this);
  command_running_ = true;
  command_thread_ =
      std::thread(RunWorker, std::ref(command_running_), &CzronvifCtrl::CommandWorker, this);
}

void CzronvifCtrl::StopThreads() {
  {
    std::lock_guard<std::mutex> lock(page_route_mu_);
    event_running_ = false;
  }
  if (event_thread_.joinable()) event_thread_.join();
  // Page events posted in order after its last pass go to the browser's
  // queue; the thread's own requests die with it.
  while (std::unique_ptr<CallBackMsg> m = worker_queue_.PopFront())
    if (m->code != kRestartDeviceThread) ForwardToPage(*m);
  command_running_ = false;
  if (command_thread_.joinable()) command_thread_.join();
}

void CzronvifCtrl::EventWorker() {
  while (std::unique_ptr<CallBackMsg> m = worker_queue_.PopFront()) {
    int32_t code = m->code;
    switch (code) {
      case kEvCamList:
        if (m->len > 0 && m->text) OnCamList(m->text.get());
        break;
      case kEvDevList:
        if (m->len > 0 && m->text) OnDevList(m->text.get());
        break;
      case kEvListSerials: {
        // A list call the library refuses is answered by that list's event.
        const int h = p2p_handle_;
        if (m->c == 1 || m->c == 3)
          if (const int r = P2P().GetDevList(h)) PostToPage(kEvDevList, r, 0);
        if (m->c == 2 || m->c == 3)
          if (const int r = P2P().GetCamList(h)) PostToPage(kEvCamList, r, 0);
        break;
      }
      case kRestartDeviceThread:
        RestartDeviceThread(m->text ? m->text.get() : "");
        continue;
      default: break;
    }
    ForwardToPage(*m);
  }
}

void CzronvifCtrl::ForwardToPage(const CallBackMsg& m) {
  const int32_t code = m.code == kEvDeviceInfoApplied ? kEvDeviceInfo : m.code;
  PostUiEvent(m.a, m.b, code, m.c, m.d, m.text.get(), m.len);
}

void CzronvifCtrl::CommandWorker() {
  while (CommandRecord* r = command_queue_.Peek()) {
    if (!r->text.empty()) {
      if (cJSON* json = cJSON_Parse(r->text.c_str())) {
        const std::string cmd = JsonGetString(json, "cmd", kCommandNameSize);
        const int h = p2p_handle_;
        // A call the library refuses (no account) is answered by no event of
        // its own: its failure (c) is posted as the event that would have answered.
        int32_t code = 0;
        int result = 0;
        if (cmd == "cmd_get_list") {
          code = kEvListSerials;
          result = P2P().GetList(h);
        } else if (cmd == "cmd_get_sn") {
          code = kEvListSerials;
          result = P2P().GetSn(h);
        } else if (cmd == "cmd_get_dev_list") {
          code = kEvDevList;
          result = P2P().GetDevList(h);
        } else if (cmd == "cmd_get_cam_list") {
          code = kEvCamList;
          result = P2P().GetCamList(h);
        } else if (cmd == "cmd_set_cam_list") {
          code = kEvCamListChanged;
          result = P2P().SetCamList(h, JsonGetString(json, "camlist", r->text.size() + 1).c_str());
          if (!r->report_failure) result = 0;
        } else if (cmd == "cmd_set_dev_list") {
          code = kEvDevListChanged;
          result =
              P2P().SetDevList(h, 1, JsonGetString(json, "devlist", r->text.size() + 1).c_str());
          if (!r->report_failure) result = 0;
        }
        if (result != 0) PostToPage(code, result, 0);
        cJSON_Delete(json);
      }
    }
    command_queue_.PopFront();
  }
}

void CzronvifCtrl::QueueCommand(const std::string& json, bool report_failure) {
  auto r = std::make_unique<CommandRecord>();
  r->text = json;
  r->report_failure = report_failure;
  command_queue_.Push(std::move(r));
}

void CzronvifCtrl::SendDevCamList(bool report_failure) {
  if (report_failure && !command_running_) {
    // No command thread (no session) to send them: the page, which waits for
    // both uploads, hears at once that neither could be, as from a library
    // without a cloud login.
    PostToPage(kEvDevListChanged, -1, 0);
    PostToPage(kEvCamListChanged, -1, 0);
    return;
  }
  struct Upload {
    std::string list;
    const char* cmd;
    const char* member;
  };
  const Upload uploads[] = {
      {DevListText(devices_, P2PTANDU_LIST_SECRET_MAX), "cmd_set_dev_list", "devlist"},
      {CamListText(cameras_, P2PTANDU_LIST_SECRET_MAX), "cmd_set_cam_list", "camlist"}};
  for (const Upload& u : uploads) {
    const std::string& list = u.list;
    cJSON* cmd = cJSON_CreateObject();
    if (!cmd) return;
    cJSON_AddStringToObject(cmd, "cmd", u.cmd);
    cJSON_AddStringToObject(cmd, u.member, list.c_str());
    if (char* text = cJSON_PrintUnformatted(cmd)) {
      QueueCommand(text, report_failure);
      cJSON_free(text);
    }
    cJSON_Delete(cmd);
  }
}

}  // namespace npzr
