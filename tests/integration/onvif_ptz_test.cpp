// PTZ operations against a loopback HTTP peer: asynchronous reads through the
// ONVIF layer's dispatcher and event thread, and the synchronous moves.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cloud/crypto/base64.h"
#include "sdk/onvif/onvif_devctx.h"
#include "sdk/onvif/onvif_manager.h"
#include "sdk/onvif/onvif_ptz.h"
#include "sdk/onvif/onvif_reply.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/test_env.h"
#include "tests/support/needs.h"

namespace {

using zrtest::HttpReply;
using zrtest::HttpStep;
using zrtest::ScriptedHttpServer;

// The handle is stored as an integer so it can be compared with the context pointer.
struct Event {
  intptr_t handle;
  int code;
  int status;
};

// Unlike the index-based list in the other suite, Next removes the oldest event, so each one is
// seen once.
class Events {
public:
  // Notifies while still holding the lock. The waiter in Next can only check the list once the
  // lock is released.
  static void Callback(void* user, ZRHandle handle, int code, int status, int, const void*, int) {
    auto* self = static_cast<Events*>(user);
    std::lock_guard<std::mutex> hold(self->mutex_);
    self->events_.push_back({handle, code, status});
    self->changed_.notify_all();
  }
  // The next event, or code -1 after the time-out.
  Event Next(int ms = 5000) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (!changed_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return !events_.empty(); }))
      return {0, -1, 0};
    Event e = events_.front();
    events_.erase(events_.begin());
    return e;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// Returns "" when there is no fixtures directory or no file; callers either skip or fall back to a
// built-in reply.
std::string fixture(const char* name) {
  std::string dir = zrtest::FixturesDir("onvif");
  return dir.empty() ? "" : zrtest::ReadFile(dir + "/" + name);
}

// One PTZ node, token N1, with a single pan-tilt speed range.
const char kNodes[] =
    "<?xml version=\"1.0\"?><env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\">"
    "<env:Body><tptz:GetNodesResponse><tptz:PTZNode token=\"N1\"><tt:SupportedPTZSpaces>"
    "<tt:PanTiltSpeedSpace><tt:XRange><tt:Min>0</tt:Min><tt:Max>1</tt:Max></tt:XRange>"
    "</tt:PanTiltSpeedSpace></tt:SupportedPTZSpaces></tptz:PTZNode></tptz:GetNodesResponse>"
    "</env:Body></env:Envelope>";

// A StopResponse under the SOAP-ENV prefix. It also serves as the ContinuousMove reply when that
// fixture is absent; there only the status 200 is checked.
const char kStopOk[] =
    "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\">"
    "<SOAP-ENV:Body><tptz:StopResponse xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\"/>"
    "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

// A SOAP 1.2 Sender fault. It is served below with statuses 200, 400, 401 and 500.
const char kFault[] =
    "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
    "<soap:Body><soap:Fault><soap:Code><soap:Value>soap:Sender</soap:Value></soap:Code>"
    "<soap:Reason><soap:Text xml:lang=\"en\">Sender not Authorized</soap:Text></soap:Reason>"
    "</soap:Fault></soap:Body></soap:Envelope>";

class OnvifPtzLive : public ::testing::Test {
protected:
  // The manager is initialised once for the whole suite, and each test creates and releases its
  // own contexts within it.
  static void SetUpTestSuite() { onvif_manager_init(); }
  static void TearDownTestSuite() { onvif_manager_uninit(); }

  // A context on the server's port with its PTZ address set and one stream.
  onvif_devctx* Open(ScriptedHttpServer& server) {
    onvif_devctx* ctx = onvif_devctx_create("127.0.0.1", server.port(), "admin", "pw", "");
    if (!ctx) return nullptr;
    {
      OnvifRegistryLock hold;
      // The path here is the one the request line check expects: POST /onvif/ptz_service.
      onvif_copy_field(ctx->ptz_service.address, sizeof(ctx->ptz_service.address),
                       server.url("/onvif/ptz_service").c_str());
      ctx->ptz_service.flag = 1;
      ctx->channel_count = 1;
      ctx->channels[0].stream_count = 1;
      // Profile_1 is the token that channel 0, stream 0 sends with each move and stop.
      std::strcpy(ctx->channels[0].streams[0].profile_token, "Profile_1");
    }
    // Registered only after the fields are set. The shared events_ receives the events of every
    // context the test opens.
    onvif_register_device_callback(ctx, Events::Callback, &events_);
    return ctx;
  }
  static zrtest::HttpScript Answer(const std::string& reply) {
    return {HttpStep::ReadRequest(), HttpStep::Send(reply), HttpStep::Close()};
  }
  Events events_;
};

TEST_F(OnvifPtzLive, GetNodesFillsTheContextAndPostsItsEvent) {
  ScriptedHttpServer server(Answer(HttpReply(200, kNodes)));
  ASSERT_TRUE(server.ok());
  onvif_devctx* ctx = Open(server);
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(zronvif_dm_GetNodes_async(ctx), 0);
  Event e = events_.Next();
  EXPECT_EQ(e.code, ZR_EV_PTZ_GET_NODES);
  EXPECT_EQ(e.status, 200);
  // The event's handle is the context pointer itself.
  EXPECT_EQ(e.handle, reinterpret_cast<intptr_t>(ctx));
  {
    OnvifRegistryLock hold;
    EXPECT_EQ(ctx->ptz_node_count, 1);
    EXPECT_STREQ(ctx->ptz_nodes[0].token, "N1");
  }
  // Exactly one connection: the asynchronous call is sent once.
  ASSERT_EQ(server.received().size(), 1u);
  const std::string request = server.received()[0];
  EXPECT_NE(request.find("POST /onvif/ptz_service HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(request.find("<tptz:GetNodes/>"), std::string::npos);
  EXPECT_NE(request.find("<wsse:Username>admin</wsse:Username>"), std::string::npos);
  onvif_devctx_release(ctx);
}

TEST_F(OnvifPtzLive, BadRepliesPostTheirStatusAndChangeNothing) {
  struct Case {
    const char* name;
    std::string reply;
    int status;
  } cases[] = {
      {"401 fault", HttpReply(401, kFault), 401},
      {"400 fault", HttpReply(400, kFault), 400},
      // A 200 that cannot be read is posted as unreadable, so that the device
      // layer takes its path for a failed operation.
      {"200 malformed", HttpReply(200, "<env:Envelope><broken"), ONVIF_STATUS_UNREADABLE},
      {"200 fault", HttpReply(200, kFault), ONVIF_STATUS_UNREADABLE},
      {"200 empty body", HttpReply(200, ""), ONVIF_STATUS_UNREADABLE},
  };
  // Each case gets a fresh peer and context. The node is seeded as "before" so the checks show
  // that the bad reply left it untouched.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server(Answer(c.reply));
    ASSERT_TRUE(server.ok());
    onvif_devctx* ctx = Open(server);
    ASSERT_NE(ctx, nullptr);
    {
      OnvifRegistryLock hold;
      ctx->ptz_node_count = 1;
      std::strcpy(ctx->ptz_nodes[0].token, "before");
    }
    ASSERT_EQ(zronvif_dm_GetNodes_async(ctx), 0);
    Event e = events_.Next();
    EXPECT_EQ(e.code, ZR_EV_PTZ_GET_NODES);
    EXPECT_EQ(e.status, c.status);
    {
      OnvifRegistryLock hold;
      EXPECT_EQ(ctx->ptz_node_count, 1);
      EXPECT_STREQ(ctx->ptz_nodes[0].token, "before");
    }
    onvif_devctx_release(ctx);
  }
}

TEST_F(OnvifPtzLive, TruncatedReplyPostsNothing) {
  // The peer closes before the announced body arrived: no completion, so no
  // event; the device layer's request timer resends.
  std::string reply = HttpReply(200, kNodes);
  // Cutting the last 40 bytes ends the connection inside the body of kNodes.
  ScriptedHttpServer server(Answer(reply.substr(0, reply.size() - 40)));
  ASSERT_TRUE(server.ok());
  onvif_devctx* ctx = Open(server);
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(zronvif_dm_GetNodes_async(ctx), 0);
  // Waits 1.5 s for an event that must not come.
  EXPECT_EQ(events_.Next(1500).code, -1);
  {
    OnvifRegistryLock hold;
    EXPECT_EQ(ctx->ptz_node_count, 0);
  }
  onvif_devctx_abort(ctx);
  onvif_devctx_release(ctx);
}

TEST_F(OnvifPtzLive, CompletionForADestroyedContextIsDropped) {
  // The 300 ms pause holds the reply back until the context has been released.
  ScriptedHttpServer server(
      {HttpStep::ReadRequest(), HttpStep::Pause(300), HttpStep::Send(HttpReply(200, kNodes)),
       HttpStep::Close()});
  ASSERT_TRUE(server.ok());
  onvif_devctx* ctx = Open(server);
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(zronvif_dm_GetNodes_async(ctx), 0);
  // Ensures the request has reached the peer, so the release happens in the middle of the
  // exchange.
  ASSERT_TRUE(server.WaitForConnections(1, 3000));
  onvif_devctx_release(ctx);
  // Waits 1 s, longer than the pause, so the late reply has arrived and its event would have
  // shown.
  EXPECT_EQ(events_.Next(1000).code, -1);
}

TEST_F(OnvifPtzLive, GetConfigurationOptionsForAnUnknownTokenPostsAndChangesNothing) {
  std::string reply = fixture("PTZ.GetConfigurationOptions.onvifnvt-hikvision-ptz.xml");
  ZR_SKIP_MISSING_IF(reply.empty()) << zrtest::kFixturesAbsent;
  ScriptedHttpServer server(Answer(HttpReply(200, reply)));
  ASSERT_TRUE(server.ok());
  onvif_devctx* ctx = Open(server);
  ASSERT_NE(ctx, nullptr);
  // "unknown" names no configuration of this context. Only the event and the token echoed in the
  // request are checked.
  ASSERT_EQ(zronvif_dm_GetConfigurationOptions_async(ctx, "unknown"), 0);
  Event e = events_.Next();
  EXPECT_EQ(e.code, ZR_EV_PTZ_GET_CONFIGURATION_OPTIONS);
  EXPECT_EQ(e.status, 200);
  EXPECT_NE(server.received()[0].find("<tptz:ConfigurationToken>unknown<"), std::string::npos);
  onvif_devctx_release(ctx);
}

TEST_F(OnvifPtzLive, ContinuousMoveSendsASignedRequest) {
  std::string reply = fixture("PTZ.ContinuousMove.onvifnvt-hikvision-ptz.xml");
  if (reply.empty()) reply = kStopOk;
  ScriptedHttpServer server(Answer(HttpReply(200, reply)));
  ASSERT_TRUE(server.ok());
  onvif_devctx* ctx = Open(server);
  ASSERT_NE(ctx, nullptr);
  // Channel 0 and stream 0, then pan 0.5, tilt 0, zoom 0 and a 3 s timeout, as the expected body
  // shows with PT3S. The call returns 0 and also posts an event.
  EXPECT_EQ(zronvif_dm_ContinuousMove(ctx, 0, 0, 0.5, 0, 0, 3), 0);
  Event e = events_.Next();
  EXPECT_EQ(e.code, ZR_EV_PTZ_CONTINUOUS_MOVE);
  EXPECT_EQ(e.status, 200);
  ASSERT_EQ(server.received().size(), 1u);
  const std::string request = server.received()[0];
  EXPECT_NE(request.find("<tptz:ProfileToken>Profile_1</tptz:ProfileToken><tptz:Velocity>"
                         "<tt:PanTilt x=\"0.500000\" y=\"0.000000\" /><tt:Zoom x=\"0.000000\" />"
                         "</tptz:Velocity><tptz:Timeout>PT3S</tptz:Timeout>"),
            std::string::npos);
  // The peer can check the digest from the nonce, the created text and the password.
  auto between = [&](const std::string& open, const std::string& close) {
    // Text between the first open and the next close after it, or "" when either is missing.
    size_t a = request.find(open);
    size_t b = request.find(close, a);
    return a == std::string::npos || b == std::string::npos
               ? std::string()
               : request.substr(a + open.size(), b - a - open.size());
  };
  std::string nonce_b64 = between("<wsse:Nonce>", "</wsse:Nonce>");
  std::string created = between("<wsu:Created>", "</wsu:Created>");
  // The digest is the text of the Password element, whose attribute value ends in #PasswordDigest.
  std::string digest = between("#PasswordDigest\">", "</wsse:Password>");
  unsigned char nonce[32];
  int n = base64_decode(nonce, sizeof(nonce), nonce_b64.data(), nonce_b64.size());
  // The nonce must decode to exactly 20 bytes.
  ASSERT_EQ(n, 20);
  std::string input(reinterpret_cast<char*>(nonce), 20);
  // The WS-Security UsernameToken digest is Base64(SHA1(nonce + created + password)); the password
  // is "pw" from Open.
  input += created + "pw";
  unsigned char sha[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), sha);
  // 20 bytes encode to 28 Base64 characters, which fits here with a terminator.
  char expected[32];
  base64_encode(expected, sha, sizeof(sha));
  EXPECT_EQ(digest, expected);
  onvif_devctx_release(ctx);
}

TEST_F(OnvifPtzLive, StopAnsweredWithAnErrorFails) {
  ScriptedHttpServer server(Answer(HttpReply(500, kFault)));
  ASSERT_TRUE(server.ok());
  onvif_devctx* ctx = Open(server);
  ASSERT_NE(ctx, nullptr);
  // The synchronous stop returns -1 on a 500 and still posts its event.
  EXPECT_EQ(zronvif_dm_Stop(ctx, 0, 0), -1);
  Event e = events_.Next();
  EXPECT_EQ(e.code, ZR_EV_PTZ_STOP);
  EXPECT_EQ(e.status, 500);
  EXPECT_NE(server.received()[0].find("<tptz:Stop><tptz:ProfileToken>Profile_1<"),
            std::string::npos);
  onvif_devctx_release(ctx);
}

TEST_F(OnvifPtzLive, MovesOutOfRangeOrUnreachableSendNothing) {
  ScriptedHttpServer server(Answer(HttpReply(200, kStopOk)));
  ASSERT_TRUE(server.ok());
  onvif_devctx* ctx = Open(server);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(zronvif_dm_Stop(ctx, 0, 1), -1);  // stream == stream count
  // Channel 1 is past the channel count of 1, and channel -1 below is negative. None of these
  // three calls opens a connection.
  EXPECT_EQ(zronvif_dm_Stop(ctx, 1, 0), -1);
  EXPECT_EQ(zronvif_dm_ContinuousMove(ctx, -1, 0, 0, 0, 0, 0), -1);
  EXPECT_EQ(server.connections(), 0);
  server.Stop();
  // The peer is gone: a failed exchange posts no event.
  EXPECT_EQ(zronvif_dm_Stop(ctx, 0, 0), -1);
  EXPECT_EQ(events_.Next(300).code, -1);
  onvif_devctx_release(ctx);
}

}  // namespace
