/*
 * Builds five network namespaces linked by veth pairs: a wan namespace, two router namespaces
 * attached to it, and one client and one camera namespace behind the routers. The constructor
 * derives the names from the process id, then Build adds namespaces, links, addresses, default
 * routes and the routers' nftables rules. ok() reports whether every one of those commands
 * succeeded. The destructor deletes all five namespaces whether Build finished or not.
 */
#pragma once
// Two peers each behind a real Linux NAT: the client and the camera sit behind
// router namespaces doing nftables masquerade (the client's optionally
// fully-random); the servers and the relay live in a "wan" namespace. Every
// namespace is made here and removed by the destructor.
//
//   cli 10.1.0.2 -- crt (masquerade) 100.64.1.2 --+
//                                                 wan: servers 198.51.100.2/.3:8000, relay .4:9000
//   cam 10.2.0.2 -- mrt (masquerade) 100.64.2.2 --+
#include <unistd.h>

#include <string>

#include "tests/support/netns.h"

namespace p2ptest {

using zrtest::RunBounded;

class NatNetwork {
public:
  explicit NatNetwork(bool client_fully_random) {
    // The pid modulo 100000 keeps names short and separates concurrent test processes. Interface
    // names such as "w1" plus at most five digits stay within the Linux 15-character limit.
    const std::string tag = std::to_string(getpid() % 100000);
    wan_ = "zrp2p" + tag + "w";
    crt_ = "zrp2p" + tag + "cr";
    cli_ = "zrp2p" + tag + "cl";
    mrt_ = "zrp2p" + tag + "mr";
    cam_ = "zrp2p" + tag + "cm";
    ok_ = Build(client_fully_random);
  }
  ~NatNetwork() {
    // Failures are ignored here, so a half-built network is torn down too. Deleting a namespace
    // also removes the veth ends inside it.
    for (const std::string& ns : {cli_, crt_, cam_, mrt_, wan_}) RunBounded("ip netns del " + ns);
  }
  bool ok() const { return ok_; }
  const std::string& wan() const { return wan_; }
  const std::string& cli() const { return cli_; }
  const std::string& cam() const { return cam_; }

private:
  bool Build(bool fully_random) {
    for (const std::string& ns : {wan_, crt_, cli_, mrt_, cam_}) {
      // The wan's loopback carries the server and relay addresses, so it must be up.
      if (!RunBounded("ip netns add " + ns) || !RunBounded("ip -n " + ns + " link set lo up")) return false;
    }
    const std::string tag = std::to_string(getpid() % 100000);
    // Creates a veth pair with one end in each namespace, then addresses and raises both ends. The
    // && chain stops at the first failing command.
    auto link = [&](const std::string& a, const std::string& a_if, const std::string& a_addr, const std::string& b,
                    const std::string& b_if, const std::string& b_addr) {
      // Names such as "up"+tag and "ln"+tag repeat in different namespaces. This is allowed
      // because interface names are per namespace.
      return RunBounded("ip link add " + a_if + " netns " + a + " type veth peer name " + b_if + " netns " + b) &&
             RunBounded("ip -n " + a + " addr add " + a_addr + " dev " + a_if) &&
             RunBounded("ip -n " + b + " addr add " + b_addr + " dev " + b_if) &&
             RunBounded("ip -n " + a + " link set " + a_if + " up") && RunBounded("ip -n " + b + " link set " + b_if + " up");
    };
    // Only the client's router can be fully random; the camera's router always uses plain
    // masquerade.
    const std::string nat = fully_random ? "masquerade fully-random" : "masquerade";
    // Turns on forwarding and masquerades traffic leaving through the upstream interface. It also
    // drops new flows arriving on that interface.
    auto router = [&](const std::string& ns, const std::string& up_if, const std::string& rule) {
      return RunBounded("ip netns exec " + ns + " sysctl -w net.ipv4.ip_forward=1") &&
             RunBounded("ip netns exec " + ns + " nft add table ip nat") &&
             RunBounded("ip netns exec " + ns +
                " nft add chain ip nat post '{ type nat hook postrouting priority 100 ; }'") &&
             RunBounded("ip netns exec " + ns + " nft add rule ip nat post oifname " + up_if + " " + rule) &&
             // As home routers do: unsolicited inbound datagrams are dropped before
             // conntrack keeps them, so they cannot take the port a later punch needs.
             RunBounded("ip netns exec " + ns + " nft add table ip filter") &&
             RunBounded("ip netns exec " + ns +
                " nft add chain ip filter pre '{ type filter hook prerouting priority 0 ; }'") &&
             RunBounded("ip netns exec " + ns + " nft add rule ip filter pre iifname " + up_if + " ct state new drop");
    };
    return link(wan_, "w1" + tag, "100.64.1.1/24", crt_, "up" + tag, "100.64.1.2/24") &&
           link(wan_, "w2" + tag, "100.64.2.1/24", mrt_, "up" + tag, "100.64.2.2/24") &&
           link(crt_, "ln" + tag, "10.1.0.1/24", cli_, "e" + tag, "10.1.0.2/24") &&
           link(mrt_, "ln" + tag, "10.2.0.1/24", cam_, "e" + tag, "10.2.0.2/24") &&
           RunBounded("ip netns exec " + wan_ + " sysctl -w net.ipv4.ip_forward=1") &&
           RunBounded("ip -n " + wan_ + " addr add 198.51.100.2/32 dev lo") &&
           RunBounded("ip -n " + wan_ + " addr add 198.51.100.3/32 dev lo") &&
           RunBounded("ip -n " + wan_ + " addr add 198.51.100.4/32 dev lo") &&
           RunBounded("ip -n " + crt_ + " route add default via 100.64.1.1") &&
           RunBounded("ip -n " + mrt_ + " route add default via 100.64.2.1") &&
           RunBounded("ip -n " + cli_ + " route add default via 10.1.0.1") &&
           RunBounded("ip -n " + cam_ + " route add default via 10.2.0.1") &&
           router(crt_, "up" + tag, nat) && router(mrt_, "up" + tag, "masquerade");
  }

  std::string wan_, crt_, cli_, mrt_, cam_;
  bool ok_ = false;
};

}  // namespace p2ptest
