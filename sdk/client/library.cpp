#include "sdk/client/library.h"

#include "cloud/c2d_lan.h"
#include "cloud/cloud_client.h"
#include "platform/win32/com.h"
#include "sdk/client/p2p_device.h"
#include "sdk/client/play_registry.h"
#include "sdk/clientmgr/clientmgr.h"
#include "sdk/device/dev_map.h"
#include "sdk/device/device.h"
#include "sdk/onvif/discovery_search.h"
#include "sdk/onvif/onvif_manager.h"
#include "sdk/runtime/freed_memory.h"
#include "sdk/runtime/library_life.h"

namespace {

// What the library starts, in order: the device poll thread, the ONVIF layer,
// the client manager (with the codec registration), then the cloud client's
// threads. Nothing when COM cannot be initialised for the calling thread.
bool StartLayers() {
  if (FAILED(CoInitialize(nullptr))) return false;
  p2p_device_install_hooks();
  onvif_poll_start();
  onvif_manager_init();
  if (!clientmgr_default()) {
    clientmgr_startup();
    clientmgr_create();
  }
  cloud_client().Start();
  return true;
}

// What the end stops, once no call is admitted any more.
void StopLayers() {
  // Plays still running would go on pulling from the layers torn down below:
  // each is stopped first, as ZRCliStopPlay would, and its handle forgotten.
  StopAllPlays();
  // Then the cloud threads (a running command finishes).
  cloud_client().Stop();
  zr_c2d_stop_all();  // the LAN search and bind threads
  // Device-command workers end before their tunnels go with the manager.
  p2p_device_release_all();
  if (clientmgr_default()) clientmgr_shutdown();
  // The calls still making a device end: the client manager is gone, which
  // ends their waits for the P2P service. What they made is freed below.
  WaitAdmittedCalls();
  onvif_poll_stop();  // no device is ticked any more
  dev_map_clear();
  onvif_search_stop();
  onvif_manager_uninit();
  CoUninitialize();
  zr::ReturnFreedMemory();  // the layers' threads are gone
}

}  // namespace

void LibraryInit() { LibraryStart(&StartLayers); }

void LibraryUnInit() { LibraryEnd(&StopLayers); }
