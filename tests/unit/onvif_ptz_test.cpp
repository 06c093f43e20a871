// PTZ requests and the reading of PTZ replies into the device context, on
// crafted replies and on the recorded replies of real cameras.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/onvif/onvif_devctx.h"
#include "sdk/onvif/onvif_ptz.h"
#include "sdk/onvif/onvif_reply.h"
#include "sdk/onvif/soap.h"
#include "tests/support/test_env.h"

namespace {

// Wraps a body in a SOAP 1.2 envelope that declares the tt and tptz namespaces. The prefix picks
// the envelope's own namespace prefix, so tests can show that the readers do not depend on the
// literal "soap".
std::string envelope(const std::string& body, const char* prefix = "soap") {
  std::string p = prefix;
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + p + ":Envelope xmlns:" + p +
         "=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
         "xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\"><" +
         p + ":Body>" + body + "</" + p + ":Body></" + p + ":Envelope>";
}

// Builds one tt space element with an XRange and, only when y0 is given, a YRange. y1 is appended
// unchecked, so it must be given whenever y0 is. Zoom and speed spaces pass only the x bounds.
std::string space(const char* name, const char* x0, const char* x1, const char* y0 = nullptr,
                  const char* y1 = nullptr) {
  std::string s = std::string("<tt:") + name + "><tt:XRange><tt:Min>" + x0 + "</tt:Min><tt:Max>" +
                  x1 + "</tt:Max></tt:XRange>";
  if (y0) s += std::string("<tt:YRange><tt:Min>") + y0 + "</tt:Min><tt:Max>" + y1 +
               "</tt:Max></tt:YRange>";
  return s + "</tt:" + name + ">";
}

// Builds one PTZNode with the token as an attribute. extra is appended after SupportedPTZSpaces
// and carries fields such as preset counts and home support.
std::string node(const char* token, const std::string& spaces, const std::string& extra = "") {
  return std::string("<tptz:PTZNode token=\"") + token + "\"><tt:SupportedPTZSpaces>" + spaces +
         "</tt:SupportedPTZSpaces>" + extra + "</tptz:PTZNode>";
}

std::string nodes_reply(const std::string& nodes) {
  return envelope("<tptz:GetNodesResponse>" + nodes + "</tptz:GetNodesResponse>");
}

// Builds a PTZConfiguration whose NodeToken links it to a node by token. extra carries the default
// speed and timeout elements.
std::string config(const char* token, const char* node_token, const std::string& extra = "") {
  return std::string("<tptz:PTZConfiguration token=\"") + token + "\"><tt:NodeToken>" +
         node_token + "</tt:NodeToken>" + extra + "</tptz:PTZConfiguration>";
}

std::string configs_reply(const std::string& configs) {
  return envelope("<tptz:GetConfigurationsResponse>" + configs +
                  "</tptz:GetConfigurationsResponse>");
}

// timeout is an optional PTZTimeout element placed after Spaces inside PTZConfigurationOptions.
std::string options_reply(const std::string& spaces, const std::string& timeout = "") {
  return envelope(
      "<tptz:GetConfigurationOptionsResponse><tptz:PTZConfigurationOptions><tt:Spaces>" + spaces +
      "</tt:Spaces>" + timeout +
      "</tptz:PTZConfigurationOptions></tptz:GetConfigurationOptionsResponse>");
}

// Each test gets a fresh device context. read feeds one reply body to the chosen reader, and the
// test then inspects the fields that reader wrote into ctx_.
class OnvifPtzRead : public ::testing::Test {
protected:
  void SetUp() override {
    ctx_ = onvif_devctx_create("127.0.0.1", 80, "admin", "pw", "");
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override { onvif_devctx_destroy(ctx_); }
  // The body is passed with its explicit size, so the reader sees exactly these bytes, including
  // empty or truncated bodies.
  int read(const std::string& body, onvif_reply_reader reader) {
    return onvif_read_body(ctx_, body.data(), body.size(), reader);
  }
  // The options reader finds the configuration a reply belongs to through pending_arg, so the
  // token is copied there before reading. Zeroing the buffer first keeps it terminated; the token
  // must fit in pending_arg.
  int options(const char* token, const std::string& body) {
    std::memset(ctx_->pending_arg, 0, sizeof(ctx_->pending_arg));
    std::strcpy(reinterpret_cast<char*>(ctx_->pending_arg), token);
    return read(body, onvif_read_GetConfigurationOptions);
  }
  onvif_devctx* ctx_ = nullptr;
};

// One node with three spaces and the preset fields. Each range lands in its matching member, and
// both the preset tour support and the Start operation read as 1.
TEST_F(OnvifPtzRead, NodeSpacesRangesAndPresets) {
  std::string spaces = space("AbsolutePanTiltPositionSpace", "-2", "2", "-3", "3") +
                       space("ContinuousZoomVelocitySpace", "-0.5", "0.5") +
                       space("PanTiltSpeedSpace", "0", "1");
  std::string extra =
      "<tt:MaximumNumberOfPresets>128</tt:MaximumNumberOfPresets>"
      "<tt:HomeSupported>true</tt:HomeSupported>"
      "<tt:Extension><tt:SupportedPresetTour><tt:MaximumNumberOfPresetTours>4"
      "</tt:MaximumNumberOfPresetTours><tt:PTZPresetTourOperation>Start"
      "</tt:PTZPresetTourOperation></tt:SupportedPresetTour></tt:Extension>";
  ASSERT_EQ(read(nodes_reply(node("n0", spaces, extra)), onvif_read_GetNodes), 0);
  ASSERT_EQ(ctx_->ptz_node_count, 1);
  const onvif_ptz_node& n = ctx_->ptz_nodes[0];
  EXPECT_STREQ(n.token, "n0");
  EXPECT_EQ(n.abs_pantilt_position.present, 1);
  EXPECT_FLOAT_EQ(n.abs_pantilt_position.x_min, -2);
  EXPECT_FLOAT_EQ(n.abs_pantilt_position.y_max, 3);
  EXPECT_FLOAT_EQ(n.cont_zoom_velocity.x_max, 0.5f);
  EXPECT_FLOAT_EQ(n.pantilt_speed.x_min, 0);
  EXPECT_FLOAT_EQ(n.pantilt_speed.x_max, 1);
  EXPECT_EQ(n.max_presets, 128);
  EXPECT_EQ(n.home_supported, 1);
  EXPECT_EQ(n.preset_tour_supported, 1);
  EXPECT_EQ(n.preset_tour_start, 1);
}

TEST_F(OnvifPtzRead, AbsentOrZeroRangesTakeTheDefaults) {
  // Every space is "present" (the expression evaluates) and every range is 0.
  ASSERT_EQ(read(nodes_reply(node("n0", space("AbsolutePanTiltPositionSpace", "0", "0", "0", "0"))),
                 onvif_read_GetNodes),
            0);
  // When every range is 0, pan/tilt position, translation and velocity spaces take -1..1, and so
  // does pan/tilt speed. Absolute zoom position and zoom speed take 0..1, while relative zoom
  // translation and zoom velocity take -1..1.
  const onvif_ptz_node& n = ctx_->ptz_nodes[0];
  const onvif_ptz_space* pan_tilt[] = {&n.abs_pantilt_position, &n.rel_pantilt_translation,
                                       &n.cont_pantilt_velocity};
  for (const onvif_ptz_space* s : pan_tilt) {
    EXPECT_EQ(s->present, 1);
    EXPECT_FLOAT_EQ(s->x_min, -1);
    EXPECT_FLOAT_EQ(s->x_max, 1);
    EXPECT_FLOAT_EQ(s->y_min, -1);
    EXPECT_FLOAT_EQ(s->y_max, 1);
  }
  EXPECT_FLOAT_EQ(n.abs_zoom_position.x_min, 0);
  EXPECT_FLOAT_EQ(n.abs_zoom_position.x_max, 1);
  EXPECT_FLOAT_EQ(n.zoom_speed.x_min, 0);
  EXPECT_FLOAT_EQ(n.zoom_speed.x_max, 1);
  EXPECT_FLOAT_EQ(n.pantilt_speed.x_min, -1);
  EXPECT_FLOAT_EQ(n.pantilt_speed.x_max, 1);
  EXPECT_FLOAT_EQ(n.rel_zoom_translation.x_min, -1);
  EXPECT_FLOAT_EQ(n.cont_zoom_velocity.x_max, 1);
}

// Forty nodes with no spaces are sent. The reader keeps the first 32 in document order, so the
// last kept token is n31. The read still returns 0 even though n32 to n39 are dropped.
TEST_F(OnvifPtzRead, NodeCountIsCappedAt32) {
  std::string many;
  for (int i = 0; i < 40; ++i) many += node(("n" + std::to_string(i)).c_str(), "");
  ASSERT_EQ(read(nodes_reply(many), onvif_read_GetNodes), 0);
  EXPECT_EQ(ctx_->ptz_node_count, 32);
  EXPECT_STREQ(ctx_->ptz_nodes[31].token, "n31");
}

// Two nodes and two configurations, each configuration on its own node.
class OnvifPtzTwoNodes : public OnvifPtzRead {
protected:
  // Node A sits at index 0 and node B at index 1. cfgX names a node that does not exist, to
  // exercise the lookup miss.
  void SetUp() override {
    OnvifPtzRead::SetUp();
    ASSERT_EQ(read(nodes_reply(node("A", "") + node("B", "")), onvif_read_GetNodes), 0);
    // PT1M is an ISO 8601 duration, read as 60 seconds. These defaults are expected on node B, the
    // node named by cfgB.
    std::string defaults_b =
        "<tt:DefaultPTZSpeed><tt:PanTilt x=\"0.3\" y=\"0.4\" space=\"s\"/>"
        "<tt:Zoom x=\"0.6\" space=\"s\"/></tt:DefaultPTZSpeed>"
        "<tt:DefaultPTZTimeout>PT1M</tt:DefaultPTZTimeout>";
    // The PanTilt of cfgA has no @space: its speed is not taken.
    std::string defaults_a =
        "<tt:DefaultPTZSpeed><tt:PanTilt x=\"0.9\" y=\"0.9\"/></tt:DefaultPTZSpeed>";
    ASSERT_EQ(read(configs_reply(config("cfgA", "A", defaults_a) + config("cfgB", "B", defaults_b) +
                                 config("cfgX", "nosuchnode")),
                   onvif_read_GetConfigurations),
              0);
  }
};

TEST_F(OnvifPtzTwoNodes, ConfigurationsFindTheirNodes) {
  ASSERT_EQ(ctx_->ptz_config_count, 3);
  EXPECT_STREQ(ctx_->ptz_configs[0].token, "cfgA");
  EXPECT_EQ(ctx_->ptz_configs[0].node_index, 0);
  EXPECT_EQ(ctx_->ptz_configs[1].node_index, 1);
  EXPECT_EQ(ctx_->ptz_configs[2].node_index, 0);  // unknown node: unchanged
  EXPECT_FLOAT_EQ(ctx_->ptz_nodes[1].default_pantilt_speed_x, 0.3f);
  EXPECT_FLOAT_EQ(ctx_->ptz_nodes[1].default_pantilt_speed_y, 0.4f);
  EXPECT_FLOAT_EQ(ctx_->ptz_nodes[1].default_zoom_speed, 0.6f);
  EXPECT_EQ(ctx_->ptz_nodes[1].default_ptz_timeout, 60);
  // Node A keeps zero defaults: its PanTilt speed was skipped for lacking a space, and it gave no
  // timeout.
  EXPECT_FLOAT_EQ(ctx_->ptz_nodes[0].default_pantilt_speed_x, 0);
  EXPECT_EQ(ctx_->ptz_nodes[0].default_ptz_timeout, 0);
}

// Each configuration's options are written into the node that configuration names: cfgA's go to
// index 0 and cfgB's to index 1. PT1S..PT2M become 1 and 120 seconds. cfgB sent no PTZTimeout, so
// node B's maximum stays 0.
TEST_F(OnvifPtzTwoNodes, EachConfigurationsOptionsGoToItsOwnNode) {
  ASSERT_EQ(options("cfgA", options_reply(space("ContinuousPanTiltVelocitySpace", "-5", "5", "-6",
                                                "6"),
                                          "<tt:PTZTimeout><tt:Min>PT1S</tt:Min><tt:Max>PT2M"
                                          "</tt:Max></tt:PTZTimeout>")),
            0);
  ASSERT_EQ(options("cfgB", options_reply(space("ContinuousPanTiltVelocitySpace", "-9", "9", "-8",
                                                "8"))),
            0);
  const onvif_ptz_node& a = ctx_->ptz_nodes[0];
  const onvif_ptz_node& b = ctx_->ptz_nodes[1];
  EXPECT_FLOAT_EQ(a.cont_pantilt_velocity.x_max, 5);
  EXPECT_FLOAT_EQ(a.cont_pantilt_velocity.y_min, -6);
  EXPECT_EQ(a.ptz_timeout_min, 1);
  EXPECT_EQ(a.ptz_timeout_max, 120);
  EXPECT_FLOAT_EQ(b.cont_pantilt_velocity.x_max, 9);
  EXPECT_FLOAT_EQ(b.cont_pantilt_velocity.y_min, -8);
  EXPECT_EQ(b.ptz_timeout_max, 0);
}

TEST_F(OnvifPtzTwoNodes, UnknownConfigurationTokenChangesNothing) {
  // The two node records are copied byte for byte beforehand, so any field the failed read touched
  // would show up in the memcmp.
  onvif_ptz_node before[2];
  std::memcpy(before, ctx_->ptz_nodes, sizeof(before));
  // A token that matches no configuration makes the read return -1 before any node is written.
  EXPECT_EQ(options("nosuch", options_reply(space("PanTiltSpeedSpace", "0", "7"))), -1);
  EXPECT_EQ(std::memcmp(before, ctx_->ptz_nodes, sizeof(before)), 0);
}

// NaN, both infinities and the overflowing 1e999 are each replaced by that space's default. These
// are the same -1..1 and 0..1 values used for zero ranges.
TEST_F(OnvifPtzTwoNodes, NonFiniteOptionValuesAreReplaced) {
  ASSERT_EQ(options("cfgA", options_reply(space("ContinuousPanTiltVelocitySpace", "NaN", "INF",
                                                "-INF", "nan") +
                                          space("ZoomSpeedSpace", "NaN", "1e999"))),
            0);
  const onvif_ptz_node& a = ctx_->ptz_nodes[0];
  EXPECT_FLOAT_EQ(a.cont_pantilt_velocity.x_min, -1);
  EXPECT_FLOAT_EQ(a.cont_pantilt_velocity.x_max, 1);
  EXPECT_FLOAT_EQ(a.cont_pantilt_velocity.y_min, -1);
  EXPECT_FLOAT_EQ(a.cont_pantilt_velocity.y_max, 1);
  EXPECT_FLOAT_EQ(a.zoom_speed.x_min, 0);
  EXPECT_FLOAT_EQ(a.zoom_speed.x_max, 1);
}

// Each body in the list makes both readers return -1: the empty body, non-XML text, a truncated
// reply, unbalanced tags, a SOAP Fault and an empty GetNodesResponse. The copy of the context
// taken first shows that counts and node records stay as the fixture left them.
TEST_F(OnvifPtzTwoNodes, BadBodiesLeaveTheRecordsAlone) {
  onvif_devctx before = *ctx_;
  const std::string good = nodes_reply(node("Z", ""));
  std::vector<std::string> bodies = {
      "",
      "not xml at all",
      good.substr(0, good.size() / 2),
      "<?xml version=\"1.0\"?><a><b></a>",
      envelope("<soap:Fault><soap:Code><soap:Value>soap:Sender</soap:Value></soap:Code>"
               "<soap:Reason><soap:Text xml:lang=\"en\">Not Authorized</soap:Text></soap:Reason>"
               "</soap:Fault>"),
      envelope("<tptz:GetNodesResponse/>"),
  };
  // Stdout is captured so that messages about bad bodies stay out of the test log. The captured
  // text is thrown away afterwards.
  testing::internal::CaptureStdout();
  for (const std::string& b : bodies) {
    EXPECT_EQ(read(b, onvif_read_GetNodes), -1) << b;
    EXPECT_EQ(read(b, onvif_read_GetConfigurations), -1) << b;
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ctx_->ptz_node_count, before.ptz_node_count);
  EXPECT_EQ(ctx_->ptz_config_count, before.ptz_config_count);
  EXPECT_EQ(std::memcmp(ctx_->ptz_nodes, before.ptz_nodes, sizeof(before.ptz_nodes)), 0);
}

TEST_F(OnvifPtzRead, OtherEnvelopePrefixesReadTheSame) {
  // The envelope prefix doubles as the node token, so each pass shows that its own body was read
  // and not the previous one.
  for (const char* prefix : {"env", "SOAP-ENV", "s"}) {
    std::string body = envelope("<tptz:GetNodesResponse>" + node(prefix, "") +
                                    "</tptz:GetNodesResponse>",
                                prefix);
    ASSERT_EQ(read(body, onvif_read_GetNodes), 0) << prefix;
    EXPECT_STREQ(ctx_->ptz_nodes[0].token, prefix);
  }
}

TEST_F(OnvifPtzRead, OverLongTokensAreCut) {
  // A 300-character token is cut to 63 characters instead of failing the read.
  std::string long_token(300, 'T');
  ASSERT_EQ(read(nodes_reply(node(long_token.c_str(), "")), onvif_read_GetNodes), 0);
  EXPECT_EQ(std::strlen(ctx_->ptz_nodes[0].token), 63u);
}

// Recorded replies of real cameras: every PTZ reply parses without a crash and
// what it carries is read.
std::string slurp(const std::string& path) { return zrtest::ReadFile(path); }

// Collects camera names from files named prefix, then camera, then a four-character suffix, which
// the callers' paths make ".xml". rfind at 0 is a starts-with test. The size check skips names
// with nothing between the prefix and the suffix. An unopenable directory yields an empty list.
std::vector<std::string> cameras_with(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.rfind(prefix, 0) == 0 && name.size() > prefix.size() + 4)
      out.push_back(name.substr(prefix.size(), name.size() - prefix.size() - 4));
  }
  closedir(d);
  return out;
}

// Every camera with a recorded GetConfigurations reply is read in a fresh context, so nodes left
// from one camera cannot satisfy the next.
TEST_F(OnvifPtzRead, RecordedCameraReplies) {
  ZR_FIXTURES_OR_SKIP(onvif, "onvif");
  const std::string dir = onvif + "/";
  std::vector<std::string> cameras = cameras_with(dir, "PTZ.GetConfigurations.");
  ASSERT_FALSE(cameras.empty());
  testing::internal::CaptureStdout();
  int with_nodes = 0;
  for (const std::string& cam : cameras) {
    SCOPED_TRACE(cam);
    onvif_devctx_destroy(ctx_);
    ctx_ = onvif_devctx_create("127.0.0.1", 80, "admin", "pw", "");
    ASSERT_NE(ctx_, nullptr);
    std::string nodes = slurp(dir + "PTZ.GetNodes." + cam + ".xml");
    // An empty string is taken as no GetNodes recording for this camera, and the node checks are
    // skipped.
    if (!nodes.empty()) {
      ++with_nodes;
      EXPECT_EQ(read(nodes, onvif_read_GetNodes), 0);
      EXPECT_GE(ctx_->ptz_node_count, 1);
      EXPECT_NE(ctx_->ptz_nodes[0].token[0], '\0');
      // A reader that swapped or garbled the velocity bounds would break this ordering.
      EXPECT_LE(ctx_->ptz_nodes[0].cont_pantilt_velocity.x_min,
                ctx_->ptz_nodes[0].cont_pantilt_velocity.x_max);
    }
    EXPECT_EQ(read(slurp(dir + "PTZ.GetConfigurations." + cam + ".xml"),
                   onvif_read_GetConfigurations),
              0);
    ASSERT_GE(ctx_->ptz_config_count, 1);
    EXPECT_NE(ctx_->ptz_configs[0].token[0], '\0');
    std::string opts = slurp(dir + "PTZ.GetConfigurationOptions." + cam + ".xml");
    if (!opts.empty()) {
      // Options are read for the first configuration only. Success is expected just when nodes
      // were loaded, since the options reader needs the configuration's node.
      int rc = options(ctx_->ptz_configs[0].token, opts);
      // Without the node list the configuration names no known node.
      EXPECT_EQ(rc, ctx_->ptz_node_count > 0 ? 0 : -1);
      if (rc == 0) {
        // node_index picks the node the options were written into; its pan/tilt speed must be
        // finite and its timeout bounds must be ordered.
        const onvif_ptz_node& n = ctx_->ptz_nodes[ctx_->ptz_configs[0].node_index];
        EXPECT_TRUE(std::isfinite(n.pantilt_speed.x_min));
        EXPECT_LE(n.ptz_timeout_min, n.ptz_timeout_max);
      }
    }
  }
  testing::internal::GetCapturedStdout();
  // At least one camera must have a node list, or the node checks above never ran.
  EXPECT_GE(with_nodes, 1);
}

TEST_F(OnvifPtzRead, RecordedHikvisionValues) {
  ZR_FIXTURES_OR_SKIP(onvif, "onvif");
  const std::string dir = onvif + "/";
  testing::internal::CaptureStdout();
  // One recorded camera's node and configuration replies are checked against exact values.
  ASSERT_EQ(read(slurp(dir + "PTZ.GetNodes.onvifnvt-hikvision-ptz.xml"), onvif_read_GetNodes), 0);
  ASSERT_EQ(read(slurp(dir + "PTZ.GetConfigurations.onvifnvt-hikvision-ptz.xml"),
                 onvif_read_GetConfigurations),
            0);
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(ctx_->ptz_nodes[0].token, "PTZNODETOKEN");
  EXPECT_FLOAT_EQ(ctx_->ptz_nodes[0].abs_zoom_position.x_min, 0);
  EXPECT_FLOAT_EQ(ctx_->ptz_nodes[0].abs_zoom_position.x_max, 1);
  EXPECT_STREQ(ctx_->ptz_configs[0].token, "PTZToken");
  EXPECT_EQ(ctx_->ptz_configs[0].node_index, 0);
  // The recorded default timeout is read as 300 seconds on node 0, the node the configuration maps
  // to.
  EXPECT_EQ(ctx_->ptz_nodes[0].default_ptz_timeout, 300);
}

// Requests.
std::string build_move(onvif_devctx* ctx, double pan, double tilt, double zoom, int timeout,
                       const char* token = "prof0") {
  // The builder returns the request length, or a negative value on failure. A failure becomes an
  // empty string, so tests can compare against "".
  std::vector<char> text(SOAP_REQUEST_SIZE);
  int n = onvif_build_ContinuousMove(ctx, token, pan, tilt, zoom, timeout, text.data(),
                                     text.size());
  return n < 0 ? std::string() : std::string(text.data(), static_cast<size_t>(n));
}

TEST_F(OnvifPtzRead, ContinuousMoveRequest) {
  // Velocities are printed with six decimals. A timeout of 0 leaves out the Timeout element, while
  // 3 adds PT3S after Velocity.
  std::string soap = build_move(ctx_, 0.5, 0, 0, 0);
  EXPECT_NE(soap.find("<tptz:ContinuousMove><tptz:ProfileToken>prof0</tptz:ProfileToken>"
                      "<tptz:Velocity><tt:PanTilt x=\"0.500000\" y=\"0.000000\" />"
                      "<tt:Zoom x=\"0.000000\" /></tptz:Velocity></tptz:ContinuousMove>"),
            std::string::npos);
  EXPECT_EQ(soap.find("Timeout"), std::string::npos);
  EXPECT_NE(soap.find("xmlns:tt=\"http://www.onvif.org/ver10/schema\""), std::string::npos);
  // The request carries the context's user name in a WS-Security header.
  EXPECT_NE(soap.find("<wsse:Username>admin</wsse:Username>"), std::string::npos);
  EXPECT_NE(build_move(ctx_, 0, 0, 0, 3).find(
                "</tptz:Velocity><tptz:Timeout>PT3S</tptz:Timeout></tptz:ContinuousMove>"),
            std::string::npos);
  // A token from the device is escaped; a number too wide for its element is refused.
  EXPECT_NE(build_move(ctx_, 0, 0, 0, 0, "a<b").find("<tptz:ProfileToken>a&lt;b<"),
            std::string::npos);
  EXPECT_EQ(build_move(ctx_, 1e300, 0, 0, 0), "");
}

TEST_F(OnvifPtzRead, OtherRequests) {
  std::vector<char> text(SOAP_REQUEST_SIZE);
  // Stop escapes & in the profile token.
  ASSERT_GT(onvif_build_Stop(ctx_, "p&1", text.data(), text.size()), 0);
  EXPECT_NE(std::string(text.data()).find(
                "<soap:Body>\r\n<tptz:Stop><tptz:ProfileToken>p&amp;1</tptz:ProfileToken>"
                "</tptz:Stop></soap:Body>\r\n</soap:Envelope>"),
            std::string::npos);
  ASSERT_GT(onvif_build_GetNodes(ctx_, text.data(), text.size()), 0);
  std::string nodes(text.data());
  EXPECT_NE(nodes.find("<tptz:GetNodes/></soap:Body>"), std::string::npos);
  // The GetNodes request is expected to declare tptz but not tt.
  EXPECT_EQ(nodes.find("xmlns:tt="), std::string::npos);
  EXPECT_NE(nodes.find("xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\""), std::string::npos);
  // GetConfigurationOptions escapes a double quote in the configuration token as &quot;.
  ASSERT_GT(onvif_build_GetConfigurationOptions(ctx_, "cfg\"1", text.data(), text.size()), 0);
  EXPECT_NE(std::string(text.data()).find(
                "<tptz:GetConfigurationOptions><tptz:ConfigurationToken>cfg&quot;1"
                "</tptz:ConfigurationToken></tptz:GetConfigurationOptions>"),
            std::string::npos);
}

TEST(OnvifPtzWrappers, UnregisteredContextSendsNothing) {
  onvif_devctx* ctx = onvif_devctx_create("127.0.0.1", 80, "u", "p", "");
  ASSERT_NE(ctx, nullptr);
  onvif_devctx_destroy(ctx);
  // Once the context has been destroyed, each wrapper is expected to refuse it and return -1.
  EXPECT_EQ(zronvif_dm_GetNodes_async(ctx), -1);
  EXPECT_EQ(zronvif_dm_GetConfigurations_async(ctx), -1);
  EXPECT_EQ(zronvif_dm_GetConfigurationOptions_async(ctx, "t"), -1);
  EXPECT_EQ(zronvif_dm_ContinuousMove(ctx, 0, 0, 0.1, 0, 0, 0), -1);
  EXPECT_EQ(zronvif_dm_Stop(ctx, 0, 0), -1);
}

}  // namespace
