// PTZ control: the application's command and speed (0 to 100) turned into an
// ONVIF continuous move within the node's speed ranges.
#include <cmath>

#include "sdk/device/dev_map.h"
#include "sdk/device/dev_p2p_hooks.h"
#include "sdk/device/device.h"
#include "sdk/onvif/onvif_getters.h"
#include "sdk/onvif/onvif_ptz.h"

namespace {
constexpr double kNotMoving = 999;
}

double ptz_speed_to_range(double v, double minimum, double maximum) {
  if (v >= 900) return v;
  if (std::fabs(minimum) <= 0.00001 && std::fabs(maximum) <= 0.00001) return v * 2 / 100 - 1;
  if (minimum < 1) return minimum + v * (maximum - minimum) / 100;
  double r = (maximum - minimum) * v / 100;
  return r > 1 ? r - 1 : r;
}

int ONVIF_EASY_IsPTZSupport(ZRHandle handle) {
  DevMapLock hold;
  return onvif_has_service(dev_context(handle), 2) == 1 ? 1 : 0;
}

int ONVIF_EASY_PTZCtrl(ZRHandle handle, int channel, int stream, int command, int speed) {
  if (!handle) return 0;
  int p2p = 0;
  intptr_t tunnel = 0;
  onvif_devctx* ctx = nullptr;
  {
    DevMapLock hold;
    dev_connect* r = dev_lookup(handle);
    if (!r) return -1;
    p2p = r->p2p;
    tunnel = reinterpret_cast<intptr_t>(r->tunnel);
    ctx = r->ctx;
  }
  // Devices behind a tunnel take PTZ as a device command while their request
  // is pending (P2P flag 1): 501 once it was written, the command's failure
  // code when it was not. After the answer (-1) the ONVIF path answers.
  if (p2p == 1) {
    const dev_p2p_hooks* hooks = dev_p2p();
    if (!hooks || !tunnel) return 501;
    const int rc = hooks->ptz(tunnel, channel, stream, command, speed);
    return rc == 0 ? 501 : rc;
  }
  if (onvif_has_service(ctx, 2) != 1) return 205;

  double pan = kNotMoving, tilt = kNotMoving, zoom = kNotMoving;
  switch (command) {
    case 1:
    case 2: tilt = speed; break;
    case 3:
    case 4: pan = speed; break;
    case 5:
    case 6: zoom = speed; break;
    default: break;
  }
  onvif_ptz_node node{};
  if (onvif_get_channel_ptz_node(ctx, channel, &node) != 0) return 205;
  pan = ptz_speed_to_range(pan, node.pantilt_speed.x_min, node.pantilt_speed.x_max);
  tilt = ptz_speed_to_range(tilt, node.pantilt_speed.x_min, node.pantilt_speed.x_max);
  zoom = ptz_speed_to_range(zoom, node.zoom_speed.x_min, node.zoom_speed.x_max);
  if (command == 0) return zronvif_dm_Stop(ctx, channel, stream);
  if (command == 2) tilt = -tilt;
  if (command == 4) pan = -pan;
  if (command == 6) zoom = -zoom;
  if (pan >= 100) pan = 0;
  if (tilt >= 100) tilt = 0;
  if (zoom >= 100) zoom = 0;
  return zronvif_dm_ContinuousMove(ctx, channel, stream, pan, tilt, zoom, 0);
}
