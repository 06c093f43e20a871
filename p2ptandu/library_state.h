#pragma once
// The library's state shared by its calls: the settings given to Init, the
// handle table, the event thread and the per-handle work.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "p2ptandu/P2PTandu.h"
#include "p2ptandu/alarms.h"
#include "p2ptandu/audio_opener.h"
#include "p2ptandu/cloud_account.h"
#include "p2ptandu/connections.h"
#include "p2ptandu/device_link.h"
#include "p2ptandu/device_sessions.h"
#include "p2ptandu/event_thread.h"
#include "p2ptandu/plays.h"
#include "p2ptandu/tasks.h"

namespace p2ptandu {

// Queues an event for the handle's callback (delivered on the event thread).
void Post(int handle, int event, int param, int status, std::string text);

struct Client {
  P2PTandu_EventCallback callback = nullptr;
  void* user = nullptr;
  bool stopped = false;
};

struct Library {
  std::mutex mu;  // the fields below up to `events`; never held while joining
  bool initialised = false;
  std::string nat_host;
  int nat_port = 8000;
  std::string access_key;
  int first_port = 0, last_port = 0;
  std::map<int, Client> clients;
  int next_handle = 1;
  std::shared_ptr<EventThread> events;
  std::map<int, std::shared_ptr<CloudAccount>> clouds;  // by handle

  DeviceSessions devices;
  Tasks tasks;
  Alarms alarms;
  // Before the plays: it outlives them, and runs the releases of what their
  // abandoned opens made.
  AudioOpener audio_opener;
  Plays plays;
  Connections connections{[](int handle, int id, int status, const std::string& key) {
    Post(handle, P2PTANDU_EV_CONNECTION, id, status, key);
  }};
};

Library& Lib();
// The handle exists and was not stopped.
bool Known(int handle);
// A text argument cut to `max` bytes (empty for null).
std::string Text(const char* s, size_t max);
// Sends a command to a device the handle is logged in to (the login's token
// is added); the login is copied out. kDeviceNotLoggedIn without a login.
int CallLoggedIn(const DeviceSessions::Key& key, Json request, Json* reply, DeviceLogin* login);

}  // namespace p2ptandu
