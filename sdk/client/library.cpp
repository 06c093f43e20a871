#include "sdk/client/library.h"

#include <atomic>

#include "cloud/c2d_lan.h"
#include "cloud/cloud_client.h"
#include "platform/win32/com.h"
#include "sdk/client/library_calls.h"
#include "sdk/client/p2p_device.h"
#include "sdk/client/play_registry.h"
#include "sdk/clientmgr/clientmgr.h"
#include "sdk/device/dev_map.h"
#include "sdk/device/device.h"
#include "sdk/onvif/discovery_search.h"
#include "sdk/onvif/onvif_manager.h"

namespace {
std::atomic<bool> initialised{false};
}  // namespace

void LibraryInit() {
  if (initialised.load()) return;
  if (FAILED(CoInitialize(nullptr))) return;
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
  initialised.store(true);
}

void LibraryUnInit() {
  if (!initialised.load()) return;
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
  initialised.store(false);
}

bool LibraryInitialised() { return initialised.load(); }
