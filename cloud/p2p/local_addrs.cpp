#include "cloud/p2p/local_addrs.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <mutex>

#include "cloud/p2p/p2p_test.h"

namespace p2p {

namespace {
std::mutex override_lock;
bool overridden = false;
std::string override_list;
}  // namespace

std::string own_address_list() {
  {
    std::lock_guard<std::mutex> guard(override_lock);
    if (overridden) return override_list;
  }
  std::string list;
  ifaddrs* interfaces = nullptr;
  // When the interfaces cannot be listed, the list is empty, so no address counts as the host's
  // own.
  if (getifaddrs(&interfaces) != 0) return list;
  for (const ifaddrs* i = interfaces; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    char text[INET_ADDRSTRLEN];
    const auto* address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    if (!inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) continue;
    if (std::strcmp(text, "127.0.0.1") == 0) continue;
    if (!list.empty()) list += ',';
    list += text;
  }
  freeifaddrs(interfaces);
  return list;
}

bool is_own_address(const char* address) {
  if (!address || !*address) return false;
  const std::string list = "," + own_address_list() + ",";
  return list.find("," + std::string(address) + ",") != std::string::npos;
}

namespace test {
void SetLocalAddresses(const char* list) {
  std::lock_guard<std::mutex> guard(override_lock);
  // A null list ends the override, while an empty string makes the list empty.
  overridden = list != nullptr;
  override_list = list ? list : "";
}
}  // namespace test

}  // namespace p2p
