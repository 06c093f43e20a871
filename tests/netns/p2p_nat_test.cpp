// Sessions through real Linux NATs: the client and the camera each sit behind
// a router namespace doing nftables masquerade; the servers and the relay
// live in a "wan" namespace. Every namespace is made and removed here.
//
//   cli 10.1.0.2 -- crt (masquerade) 100.64.1.2 --+
//                                                 wan: servers 198.51.100.2/.3:8000, relay .4:9000
//   cam 10.2.0.2 -- mrt (masquerade) 100.64.2.2 --+
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "cloud/p2p/p2p.h"
#include "cloud/p2p/p2p_test.h"
#include "tests/integration/p2p_test_env.h"
#include "tests/support/netns.h"
#include "tests/support/sim_process.h"

namespace {

using namespace p2ptest;
using zrtest::InNetns;
using zrtest::RunBounded;

class NatNetwork {
public:
  explicit NatNetwork(bool client_fully_random) {
    const std::string tag = std::to_string(getpid() % 100000);
    wan_ = "zrp2p" + tag + "w";
    crt_ = "zrp2p" + tag + "cr";
    cli_ = "zrp2p" + tag + "cl";
    mrt_ = "zrp2p" + tag + "mr";
    cam_ = "zrp2p" + tag + "cm";
    ok_ = Build(client_fully_random);
  }
  ~NatNetwork() {
    for (const std::string& ns : {cli_, crt_, cam_, mrt_, wan_}) RunBounded("ip netns del " + ns);
  }
  bool ok() const { return ok_; }
  const std::string& wan() const { return wan_; }
  const std::string& cli() const { return cli_; }
  const std::string& cam() const { return cam_; }

private:
  bool Build(bool fully_random) {
    for (const std::string& ns : {wan_, crt_, cli_, mrt_, cam_}) {
      if (!RunBounded("ip netns add " + ns) || !RunBounded("ip -n " + ns + " link set lo up")) return false;
    }
    const std::string tag = std::to_string(getpid() % 100000);
    auto link = [&](const std::string& a, const std::string& a_if, const std::string& a_addr, const std::string& b,
                    const std::string& b_if, const std::string& b_addr) {
      return RunBounded("ip link add " + a_if + " netns " + a + " type veth peer name " + b_if + " netns " + b) &&
             RunBounded("ip -n " + a + " addr add " + a_addr + " dev " + a_if) &&
             RunBounded("ip -n " + b + " addr add " + b_addr + " dev " + b_if) &&
             RunBounded("ip -n " + a + " link set " + a_if + " up") && RunBounded("ip -n " + b + " link set " + b_if + " up");
    };
    const std::string nat = fully_random ? "masquerade fully-random" : "masquerade";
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

struct Outcome {
  int state = 0;
  int nat_type = 0;
  int slot = 0;
  p2p_peer_information info{};
  bool echoed = false;
};

class P2pNat : public ::testing::Test {
protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    if (!RunBounded("sh -c 'command -v nft'")) GTEST_SKIP() << "needs nftables (nft)";
  }
  void TearDown() override {
    camera_.Stop();
    server_.Stop();
  }

  // Starts the simulators and runs a client session inside the client namespace.
  Outcome Run(NatNetwork& net) {
    Outcome out;
    const char* scale = "10";
    bool started = false;
    InNetns(net.wan(), [&] {
      started = server_.Start("tools/p2psim/nat_server.py",
                              {"--servers", "198.51.100.2:8000,198.51.100.3:8000", "--relay", "198.51.100.4:9000",
                               "--time-scale", scale},
                              10);
    });
    if (!started) return out;
    started = false;
    InNetns(net.cam(), [&] {
      started = camera_.Start("tools/p2psim/camera_peer.py",
                              {"--bind", "10.2.0.2", "--server", "198.51.100.2:8000", "--peer-id", "CAMNAT",
                               "--time-scale", scale},
                              10);
    });
    if (!started) return out;
    InNetns(net.cli(), [&] {
      p2p::test::SetTimeScale(10);
      Recorder recorder;
      p2p_session_callbacks callbacks = recorder.Callbacks();
      if (p2p_udp_start("198.51.100.2", 8000, nullptr, 0, &callbacks) != 1) return;
      WaitFor([] { return p2p_server_state() == 1 && p2p_nat_type() != 0; }, 15000);
      out.state = p2p_server_state();
      out.nat_type = p2p_nat_type();
      // The camera registers within a second of its start.
      for (int attempt = 0; attempt < 20 && out.slot <= 0; ++attempt) {
        out.slot = p2p_connect_peer("CAMNAT", 1);
        if (out.slot <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      if (out.slot > 0) {
        p2p_peer_info(out.slot, &out.info);
        const std::string text = "through the NAT";
        if (p2p_peer_send(out.slot, 7, 0, text.data(), static_cast<int>(text.size()), 1) ==
            static_cast<int>(text.size()))
          out.echoed = WaitFor([&] { return recorder.MessageCount() == 1; }, 3000);
      }
      p2p_udp_stop();
      p2p::test::SetTimeScale(1);
    });
    return out;
  }

  zrtest::SimProcess server_, camera_;
};

TEST_F(P2pNat, ConeNatsArePunched) {
  NatNetwork net(false);
  ASSERT_TRUE(net.ok()) << "could not build the namespaces";
  const Outcome out = Run(net);
  EXPECT_EQ(out.state, 1);
  EXPECT_EQ(out.nat_type, 4);  // only the socket that greeted the second server hears it
  ASSERT_GT(out.slot, 0);
  EXPECT_EQ(out.info.relay, 0);
  EXPECT_STREQ(out.info.peer_address, "100.64.2.2");  // the camera router's public address
  EXPECT_TRUE(out.echoed);
}

TEST_F(P2pNat, FullyRandomNatFallsBackToTheRelay) {
  NatNetwork net(true);
  ASSERT_TRUE(net.ok()) << "could not build the namespaces";
  const Outcome out = Run(net);
  EXPECT_EQ(out.state, 1);
  EXPECT_EQ(out.nat_type, 5);  // the two servers saw different ports
  ASSERT_GT(out.slot, 0);
  EXPECT_EQ(out.info.relay, 1);
  EXPECT_STREQ(out.info.peer_address, "198.51.100.4");
  EXPECT_TRUE(out.echoed);
}

}  // namespace
