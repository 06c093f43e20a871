/*
 * Keeps at most one alarm listener per key, in listeners_ guarded by mu_. Start sends
 * tandu.alarm_listen over a new device link, which sessions tracks while the request is pending so
 * it can be cancelled. Once the device accepts, Start stores the link with a thread that reports
 * each later alarm until the link is cancelled or fails. StopWhere cancels the matching links
 * under the lock and joins their threads after releasing it.
 */
#include "p2ptandu/alarms.h"

#include <vector>

#include "p2ptandu/device_commands.h"

namespace p2ptandu {
namespace {

// How long one wait for an alarm lasts before the listener looks again.
constexpr int kAlarmPollMs = 500;

}  // namespace

int Alarms::Start(const Key& key, int port, const std::string& token, DeviceSessions& sessions,
                  Report report) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = listeners_.find(key);
    // A listener the device already ended stays in the map with ended set; Stop below removes it
    // so a new one can start.
    if (it != listeners_.end() && !it->second.ended->load()) return kDeviceOk;
  }
  Stop(key);  // joins one the device ended
  auto link = std::make_shared<DeviceLink>(port);
  const DeviceSessions::Key device{std::get<0>(key), std::get<1>(key)};
  // A false Track is treated as a stop already under way.
  if (!sessions.Track(device, link)) return kDeviceStopped;
  int r = link->Open(kDeviceConnectMs);
  Json request = DeviceCommand("tandu.alarm_listen", token);
  cJSON_AddNumberToObject(request.get(), "chlid", std::get<2>(key));
  if (r == kDeviceOk) r = link->Send(request.get());
  Json reply;
  // Alarms may come before the acceptance: those are dropped with the start.
  while (r == kDeviceOk) {
    r = link->Receive(&reply, kDeviceReplyMs);
    // The first message carrying res is the reply; alarms without it are skipped.
    if (r != kDeviceOk || cJSON_GetObjectItemCaseSensitive(reply.get(), "res")) break;
  }
  sessions.Untrack(device, link);
  if (r == kDeviceOk && link->cancelled()) r = kDeviceStopped;  // ended just as it was accepted
  if (r == kDeviceOk) r = ReplyCode(reply.get());
  if (r != kDeviceOk) return r;
  std::lock_guard<std::mutex> lock(mu_);
  if (listeners_.count(key)) return kDeviceOk;  // a concurrent start won
  Listener& l = listeners_[key];
  l.link = link;
  l.ended = std::make_shared<std::atomic<bool>>(false);
  // The thread holds its own copies of key, link and the ended flag, so erasing or moving the map
  // entry leaves them intact.
  l.thread = std::thread([key, link, report, ended = l.ended] {
    for (;;) {
      Json alarm;
      const int code = link->Receive(&alarm, kAlarmPollMs);
      // A 500 ms timeout only polls again. Cancellation ends the thread silently; any other error
      // marks the listener ended and is reported once with an empty text.
      if (code == kDeviceNoAnswer) continue;
      if (code == kDeviceStopped) return;
      if (code != kDeviceOk) {
        ended->store(true);
        report(key, code, "");
        return;
      }
      report(key, kDeviceOk, AnswerText(alarm.get()));
    }
  });
  return kDeviceOk;
}

void Alarms::Stop(const Key& key) {
  StopWhere([&key](const Key& k) { return k == key; });
}

void Alarms::StopHandle(int handle) {
  StopWhere([handle](const Key& k) { return std::get<0>(k) == handle; });
}

void Alarms::StopWhere(const std::function<bool(const Key&)>& pick) {
  std::vector<Listener> stopped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = listeners_.begin(); it != listeners_.end();) {
      if (!pick(it->first)) {
        ++it;
        continue;
      }
      it->second.link->Cancel();
      stopped.push_back(std::move(it->second));
      it = listeners_.erase(it);
    }
  }
  // The joins run after mu_ is released, so a thread's final report does not run while this lock
  // is held.
  for (Listener& l : stopped) l.thread.join();
}

}  // namespace p2ptandu
