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
#include "tests/netns/p2p_nat_network.h"
#include "tests/support/netns.h"
#include "tests/support/sim_process.h"
#include "tests/support/needs.h"

namespace {

using namespace p2ptest;
using zrtest::InNetns;
using zrtest::RunBounded;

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
    ZR_SKIP_MISSING_IF(geteuid() != 0) << "needs root for network namespaces";
    ZR_SKIP_MISSING_IF(!RunBounded("sh -c 'command -v nft'")) << "needs nftables (nft)";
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
    // The camera registers within a second of its start: the server lists it.
    bool registered = false;
    InNetns(net.wan(), [&] {
      registered = WaitFor([&] { return Control(server_.port(), "{}").find("\"CAMNAT\"") != std::string::npos; },
                           10000);
    });
    if (!registered) return out;
    InNetns(net.cli(), [&] {
      p2p::test::SetTimeScale(10);
      Recorder recorder;
      p2p_session_callbacks callbacks = recorder.Callbacks();
      if (p2p_udp_start("198.51.100.2", 8000, nullptr, 0, &callbacks) != 1) return;
      WaitFor([] { return p2p_server_state() == 1 && p2p_nat_type() != 0; }, 15000);
      out.state = p2p_server_state();
      out.nat_type = p2p_nat_type();
      out.slot = p2p_connect_peer("CAMNAT", 1);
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
