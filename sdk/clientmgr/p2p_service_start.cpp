// The P2P service as the client manager starts it: the NAT server named by the
// P2P_SERVER setting ("host" or "host:port"; port 8000 unless given), no
// access key.
#include <cstdlib>
#include <string>

#include "cloud/p2p/p2pnat.h"
#include "sdk/clientmgr/clientmgr_internal.h"
#include "sdk/runtime/settings.h"

namespace {
constexpr int kNatServerPort = 8000;
constexpr char kDefaultNatServer[] = "p2p-nat.invalid";
}  // namespace

void clientmgr_start_p2p() {
  if (p2p_status() != -1) return;
  std::string host = zr_setting("P2P_SERVER", kDefaultNatServer);
  int port = kNatServerPort;
  const size_t colon = host.rfind(':');
  if (colon != std::string::npos) {
    const int given = std::atoi(host.c_str() + colon + 1);
    if (given > 0 && given <= 0xFFFF) port = given;
    host.resize(colon);
  }
  p2p_init(host.c_str(), port, "");
}
