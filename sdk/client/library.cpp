#include "sdk/client/library.h"

#include <condition_variable>
#include <mutex>

#include "cloud/c2d_lan.h"
#include "cloud/cloud_client.h"
#include "platform/win32/com.h"
#include "platform/win32/library_threads.h"
#include "platform/win32/never_destroyed.h"
#include "sdk/client/library_calls.h"
#include "sdk/client/p2p_device.h"
#include "sdk/client/play_registry.h"
#include "sdk/clientmgr/clientmgr.h"
#include "sdk/device/dev_map.h"
#include "sdk/device/device.h"
#include "sdk/dispatch/client_callback.h"
#include "sdk/onvif/discovery_search.h"
#include "sdk/onvif/onvif_manager.h"
#include "sdk/runtime/app_callback.h"
#include "sdk/runtime/freed_memory.h"

namespace {

// The library's life. Starts and ends are serialised: an end runs with the
// state kEnding and the lock released, since it joins the library's threads
// and those may be inside the application's callback, calling ZRCliInit or
// ZRCliUnInit themselves; such a call must never wait for the end it is part
// of, while a call from an application thread waits for it to finish.
enum class Life { kDown, kUp, kEnding };

// Never destroyed: a callback's thread may still be ending the library while
// the process exits.
NeverDestroyed<std::mutex> life_lock_storage;
NeverDestroyed<std::condition_variable> life_changed_storage;
std::mutex& life_lock = *life_lock_storage;
std::condition_variable& life_changed = *life_changed_storage;
Life life = Life::kDown;

void StartLayers() {
  // The device poll thread, the ONVIF layer, the client manager (with the
  // codec registration), then the cloud client's threads.
  p2p_device_install_hooks();
  onvif_poll_start();
  onvif_manager_init();
  if (!clientmgr_default()) {
    clientmgr_startup();
    clientmgr_create();
  }
  cloud_client().Start();
  OpenPlays();
  LibraryCallsOpen();
}

void StopLayers() {
  LibraryCallsClose();  // no device is made from here on
  // Plays still running would go on pulling from the layers torn down below:
  // each is stopped first, as ZRCliStopPlay would, and its handle forgotten.
  StopAllPlays();
  // Then the cloud threads (a running command finishes).
  cloud_client().Stop();
  zr_c2d_stop_all();  // the LAN search and bind threads
  // Device-command workers end before their tunnels go with the manager.
  p2p_device_release_all();
  if (clientmgr_default()) clientmgr_shutdown();
  LibraryCallsDrain();  // a device made meanwhile is freed below
  onvif_poll_stop();  // no device is ticked any more
  dev_map_clear();
  onvif_search_stop();
  onvif_manager_uninit();
  CoUninitialize();
  zr::ReturnFreedMemory();  // the layers' threads are gone
}

void SetLife(Life next) {
  {
    std::lock_guard<std::mutex> hold(life_lock);
    life = next;
  }
  life_changed.notify_all();
}

}  // namespace

void LibraryInit() {
  std::unique_lock<std::mutex> hold(life_lock);
  // From a callback during an end, the start would be undone by that end or
  // outlive it: it does not happen. Elsewhere it follows the end.
  if (zr_in_app_callback() && life == Life::kEnding) return;
  life_changed.wait(hold, [] { return life != Life::kEnding; });
  if (life == Life::kUp) return;
  if (FAILED(CoInitialize(nullptr))) return;
  // From here to the end of the stop an exit leaves the library's objects
  // alone: its threads may be running.
  LibraryThreadsStarted();
  // Held while the layers start: nothing of the start waits for a callback.
  StartLayers();
  life = Life::kUp;
}

void LibraryUnInit() {
  const bool from_callback = zr_in_app_callback();
  bool up;
  {
    std::unique_lock<std::mutex> hold(life_lock);
    // Inside a callback during an end: that end is completing the library's
    // and may be waiting for this very thread to return.
    if (from_callback && life != Life::kUp) return;
    life_changed.wait(hold, [] { return life != Life::kEnding; });
    up = life == Life::kUp;
    life = Life::kEnding;
  }
  struct Ended {
    bool up;
    ~Ended() {
      if (up) LibraryThreadsStopped();
      SetLife(Life::kDown);
    }
  } ended{up};
  if (up) StopLayers();
  // An end from the application's thread also waits for the event deliveries
  // that an end or a stop inside a callback left to finish on their own, so
  // that nothing is delivered after it returns. Starts wait meanwhile.
  if (!from_callback) CClientCallback::WaitUnjoinedDispatch();
}

bool LibraryInitialised() {
  std::lock_guard<std::mutex> hold(life_lock);
  return life == Life::kUp;
}
