/*
 * Collects the host's up, non-loopback IPv4 addresses as newline-terminated dotted text in a
 * zeroed per-thread buffer, stopping when the next address would leave no terminating zero.
 */
#include "sdk/runtime/local_ip.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

namespace {
constexpr size_t kListSize = 1024;
}

const char* get_local_ip_list() {
  // Per thread: discovery and the LAN command threads ask at the same time.
  thread_local char list[kListSize];
  // Zeroing first means the text is terminated wherever the loop stops, including when no address
  // is found.
  std::memset(list, 0, sizeof list);

  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return nullptr;
  size_t used = 0;
  for (const ifaddrs* i = interfaces; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN];
    const auto* address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    if (!inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) continue;
    const size_t length = std::strlen(text);
    // Example: with 1010 bytes used, a 13-character address needs 14 more, reaching 1024, so the
    // walk stops and the last byte stays zero.
    if (used + length + 1 >= sizeof list) break;  // keep the terminating zero
    std::memcpy(list + used, text, length);
    list[used + length] = '\n';
    used += length + 1;
  }
  freeifaddrs(interfaces);
  return list;
}
