// The RTSP client session against a scripted loopback server: request lines
// and headers, authentication, the opening's rounds, the backchannel and
// talk packets, receiver reports, stopping and peers that misbehave.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/crypto/md5.h"
#include "sdk/rtsp/codec.h"
#include "sdk/rtsp/rtsp_client.h"
#include "sdk/rtsp/rtp_header.h"
#include "sdk/rtsp/rtsp_media.h"
#include "tests/support/rtp_packetize.h"
#include "tests/support/scripted_rtsp_server.h"
#include "tests/support/test_env.h"
#include "tests/support/needs.h"
#include "tests/support/wait_until.h"

namespace {

using namespace zrtest;
using Clock = std::chrono::steady_clock;

// The client's threads are joined when its calls return; the server's threads
// for a connection end a moment after the client has closed it.
bool BackTo(int baseline) {
  // Polls the process's thread count for up to 3000 ms until it equals the count taken before the
  // client started. It returns false when threads are still there after that.
  return WaitUntil([&] { return ProcessThreadCount() == baseline; }, 3000);
}

// Connects of this machine to the loopback port still waiting for the
// listener's answer (SYN_SENT in /proc/net/tcp).
int ConnectsWaitingFor(uint16_t port) {
  // Reads the IPv4 socket table only. It matches rows on the remote port alone, not the remote
  // address, and on the state column "02", which is SYN_SENT.
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the heading
  int n = 0;
  while (std::getline(tcp, line)) {
    char remote[64] = {}, state[8] = {};
    unsigned remote_port = 0;
    // The first two fields (slot and local address) are skipped. The remote address is read up to
    // its colon, the port in hex, then the state. A row counts only when all three fields parse,
    // the port equals `port` and the state is "02".
    if (std::sscanf(line.c_str(), "%*s %*s %63[0-9A-Fa-f]:%x %7s", remote, &remote_port, state) == 3 &&
        remote_port == port && std::string(state) == "02")
      ++n;
  }
  return n;
}

// Whole milliseconds since `since`, truncated, on the steady clock, so wall-clock changes do not
// move it.
int64_t ElapsedMs(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// The 33-byte buffer holds MD5's 32 hex digits and the terminator; the result is lower-case hex,
// as the Digest answers are compared.
std::string Md5(const std::string& text) {
  char hex[33];
  md5_hexdigest(text.data(), text.size(), hex);
  return hex;
}

// The control attribute trackID=0 is appended to the request URL for the SETUP of this medium, as
// the sequence test checks ("/trackID=0").
const char* kVideo =
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1\r\na=control:trackID=0\r\n";
// Static payload type 0 at 8000 Hz; the client reports this codec and clock rate after the open.
const char* kAudio = "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:trackID=1\r\n";
// Marked sendonly, this audio medium is the backchannel: its SETUP alone carries the backchannel
// Require header and goes on the third interleaved pair.
const char* kBackchannel =
    "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendonly\r\na=control:trackID=2\r\n";

// The media text must carry its own CRLF line ends; the result serves as the DESCRIBE body.
std::string Sdp(const std::string& media) {
  return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=cam\r\nt=0 0\r\n" + media;
}

// Index i gets the interleaved pair 2i and 2i+1: index 0 gives 0-1, index 2 gives 4-5. The
// `;timeout=60` is not echoed back, because later requests send just "12345678" as their Session
// header.
std::string SetupReply(int index) {
  return RtspReply(200, "Session: 12345678;timeout=60\r\nTransport: RTP/AVP/TCP;unicast;interleaved=" +
                            std::to_string(2 * index) + "-" + std::to_string(2 * index + 1) + "\r\n");
}

// One small video packet: the media bytes that must follow a PLAY reply.
std::string MediaBytes(uint16_t seq = 0) {
  // Channel 0 is the first SETUP's RTP channel. The timestamp advances 3600 per sequence number,
  // which is 40 ms at 90 kHz; the marker is set.
  return RtspInterleave(0, RtpPacket(96, seq, 3600u * seq, true, {0x09, 0x10}));
}

// DESCRIBE, one SETUP per medium, PLAY answered with media bytes, then `tail`.
RtspScript PlayScript(const std::string& sdp, int media, RtspScript tail) {
  // Steps are consumed in request order, so `media` must match the SETUPs the client sends. The
  // media bytes after the PLAY reply matter: a PLAY answered without media fails the round, as
  // PlayWithoutMediaIsTriedThreeTimes shows.
  RtspScript s{RtspStep::Reply("DESCRIBE", RtspReply(200, "Content-Type: application/sdp\r\n", sdp))};
  for (int i = 0; i < media; ++i) s.push_back(RtspStep::Reply("SETUP", SetupReply(i)));
  s.push_back(RtspStep::Reply("PLAY", RtspReply(200, "Session: 12345678\r\n") + MediaBytes()));
  s.insert(s.end(), tail.begin(), tail.end());
  return s;
}

// Holds one client and tears it down and frees it on scope exit. `c` stays null when the URL is
// refused, and Close then does nothing. A test may call Close early to end the session before it
// reads the server's records; the destructor then finds nothing left to do.
struct Client {
  rtsp_client* c = nullptr;
  Client(const std::string& url, const char* user = "admin", const char* password = "secret") {
    c = rtsp_client_new(url.c_str(), user, password, 0, 0, 0);
  }
  ~Client() { Close(); }
  void Close() {
    if (!c) return;
    rtsp_client_teardown(c);
    rtsp_client_free(c);
    c = nullptr;
  }
};

// Keeps the server's requests of one method in their order of arrival, e.g. only the DESCRIBEs of
// several rounds.
std::vector<RtspRequest> Only(const std::vector<RtspRequest>& all, const std::string& method) {
  std::vector<RtspRequest> out;
  for (const auto& r : all)
    if (r.method == method) out.push_back(r);
  return out;
}

// No port, or port 0, gives 554. A scheme other than rtsp, a port above 65535 or with non-digits,
// and an empty host are refused with null. Every accepted client starts with the backchannel flag
// at 1.
TEST(RtspClientUrl, PortsAndRefusals) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"rtsp://cam/stream", true, "cam", 554},
      {"rtsp://cam:8554", true, "cam", 8554},
      {"rtsp://cam:0/x", true, "cam", 554},
      {"rtsp://10.0.0.5:1554/a?b=c", true, "10.0.0.5", 1554},
      {"http://cam/stream", false, "", 0},
      {"rtsp://cam:99999/x", false, "", 0},
      {"rtsp://cam:12ab/x", false, "", 0},
      {"rtsp:///x", false, "", 0},
  };
  for (const Case& k : cases) {
    rtsp_client* c = rtsp_client_new(k.url, "u", "p", 0, 0, 0);
    EXPECT_EQ(c != nullptr, k.ok) << k.url;
    if (c) {
      EXPECT_STREQ(c->host, k.host) << k.url;
      EXPECT_EQ(c->port, k.port) << k.url;
      EXPECT_EQ(rtsp_backchannel_flag(c), 1);
    }
    rtsp_client_free(c);
  }
  // A 64-character host, a null user and a URL of 261 characters are refused as well.
  std::string long_host = "rtsp://" + std::string(64, 'h') + "/x";
  EXPECT_EQ(rtsp_client_new(long_host.c_str(), "u", "p", 0, 0, 0), nullptr);
  EXPECT_EQ(rtsp_client_new("rtsp://cam/x", nullptr, "p", 0, 0, 0), nullptr);
  std::string long_url = "rtsp://cam/" + std::string(250, 'x');
  EXPECT_EQ(rtsp_client_new(long_url.c_str(), "u", "p", 0, 0, 0), nullptr);
}

TEST(RtspClientTalk, TimestampRunsAt16kHzRoundedToNearest) {
  // The expected values fit the arguments being (start, seconds, microseconds) at 16 ticks per
  // millisecond: 1 s plus 500000 µs is 1.5 s, times 16000 ticks, which gives 24000.
  EXPECT_EQ(rtsp_talk_timestamp(0, 1, 500000), 24000u);
  EXPECT_EQ(rtsp_talk_timestamp(0, 0, 31), 0u);   // 0.496 ticks
  EXPECT_EQ(rtsp_talk_timestamp(0, 0, 32), 1u);   // 0.512 ticks
  EXPECT_EQ(rtsp_talk_timestamp(0xFFFFFFF0u, 0, 1000), 0u);  // wraps: 16 ticks
  // 2^32 / 16000 s after 1970 the counter has wrapped once.
  EXPECT_EQ(rtsp_talk_timestamp(5, 268435, 456000), 5u + static_cast<uint32_t>(268435ull * 16000 + 7296));
}

// The DESCRIBE reply arrives in two reads 300 ms apart and must be joined before its body is
// parsed. CSeq starts at 0 and rises by one for every request, TEARDOWN included, and no request
// carries authorization because none was asked for.
TEST(RtspClient, RequestSequenceCseqAndTeardownOnStop) {
  std::string sdp = Sdp(std::string(kVideo) + kAudio);
  std::string describe = RtspReply(200, "Content-Type: application/sdp\r\n", sdp);
  // The body comes in two parts; the next reply must still start cleanly.
  size_t split = describe.size() - 40;
  RtspScript script{RtspStep::ReplyWith("DESCRIBE", [describe, split](const RtspRequest&) {
                      return describe.substr(0, split);
                    }),
                    RtspStep::Pause(300), RtspStep::Send(describe.substr(split)),
                    RtspStep::Reply("SETUP", SetupReply(0)), RtspStep::Reply("SETUP", SetupReply(1)),
                    RtspStep::Reply("PLAY", RtspReply(200, "Session: 12345678\r\n") + MediaBytes()),
                    RtspStep::Hold()};
  ScriptedRtspServer server(script);
  ASSERT_TRUE(server.ok());
  // The {cseq} of the split reply is replaced in the first part only.
  Client client(server.url("/live?channel=1"));
  ASSERT_NE(client.c, nullptr);
  ASSERT_EQ(rtsp_open_session(client.c, ""), 0);
  EXPECT_EQ(rtsp_backchannel_flag(client.c), 1);
  EXPECT_EQ(client.c->video_kind, vdec_kind_h264);
  EXPECT_EQ(client.c->audio_codec_id, acodec_pcmu);
  EXPECT_EQ(client.c->audio_clock_rate, 8000u);

  // The TEARDOWN reaches the server on its own thread, so the test waits up to 3000 ms for it
  // before reading the record of requests.
  rtsp_client_stop(client.c);
  rtsp_client_teardown(client.c);
  ASSERT_TRUE(server.WaitForMethod("TEARDOWN", 3000));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  const char* methods[] = {"DESCRIBE", "SETUP", "SETUP", "PLAY", "TEARDOWN"};
  std::string url = server.url("/live?channel=1");
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(methods[i]);
    EXPECT_EQ(requests[i].method, methods[i]);
    EXPECT_EQ(requests[i].cseq, i);
    EXPECT_EQ(requests[i].header("user-agent"), "Zarvo ONVIF Rtsp Client");
    EXPECT_FALSE(requests[i].has("authorization"));
    // The first "RTSP/1.0\r\n" must sit 8 bytes before the first CRLF, so the request line itself
    // ends in the version and not in a later header.
    EXPECT_EQ(requests[i].raw.find("RTSP/1.0\r\n"), requests[i].raw.find("\r\n") - 8);
  }
  EXPECT_EQ(requests[0].url, url);
  EXPECT_EQ(requests[0].header("accept"), "application/sdp");
  EXPECT_EQ(requests[0].header("require"), "www.onvif.org/ver20/backchannel");
  EXPECT_EQ(requests[1].url, url + "/trackID=0");
  EXPECT_EQ(requests[1].header("transport"), "RTP/AVP/TCP;unicast;interleaved=0-1");
  EXPECT_FALSE(requests[1].has("session"));
  EXPECT_EQ(requests[2].url, url + "/trackID=1");
  EXPECT_EQ(requests[2].header("transport"), "RTP/AVP/TCP;unicast;interleaved=2-3");
  EXPECT_EQ(requests[2].header("session"), "12345678");
  EXPECT_EQ(requests[3].url, url);
  EXPECT_EQ(requests[3].header("session"), "12345678");
  EXPECT_EQ(requests[3].header("transport"), "RTP/AVP/TCP;unicast;interleaved=0-1");
  EXPECT_EQ(requests[3].header("require"), "www.onvif.org/ver20/backchannel");
  EXPECT_EQ(requests[4].url, url);
  EXPECT_EQ(requests[4].header("session"), "12345678");
  EXPECT_TRUE(server.errors().empty());
}

// For Basic cases the Digest fields stay empty and unused; `realm` being empty is what chooses the
// Basic form of the expected header.
struct AuthCase {
  const char* name;
  std::string challenge;  // the WWW-Authenticate value(s) of the 401
  std::string realm;      // empty: Basic
  std::string nonce;
  std::string opaque;     // given back when not empty
  bool qop = false;       // answered with qop=auth, nc and cnonce
};

// Failure messages name the case.
void PrintTo(const AuthCase& c, std::ostream* os) { *os << c.name; }

// The text as a quoted string.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The quoted value of the Digest answer's parameter (quotes kept out).
std::string AnswerParam(const std::string& header, const std::string& name) {
  size_t at = header.find(" " + name + "=\"");
  if (at == std::string::npos) return "";
  at += name.size() + 3;
  return header.substr(at, header.find('"', at) - at);
}

class RtspClientAuth : public ::testing::TestWithParam<AuthCase> {};

// The server answers the first DESCRIBE with 401, then plays two media, so the record holds six
// requests: the refused DESCRIBE, the answered DESCRIBE, two SETUPs, PLAY and TEARDOWN. Every
// request from the second on must carry the exact expected Authorization header.
TEST_P(RtspClientAuth, ChallengeThenEveryRequestCarriesTheAnswer) {
  const AuthCase& k = GetParam();
  std::string sdp = Sdp(std::string(kVideo) + kAudio);
  RtspScript script{RtspStep::Reply("DESCRIBE", RtspReply(401, "WWW-Authenticate: " + k.challenge + "\r\n"))};
  RtspScript rest = PlayScript(sdp, 2, {RtspStep::Hold()});
  script.insert(script.end(), rest.begin(), rest.end());
  ScriptedRtspServer server(script);
  ASSERT_TRUE(server.ok());
  std::string url = server.url("/live?channel=1&subtype=0");
  Client client(url, "admin", "pa:ss");
  ASSERT_EQ(rtsp_open_session(client.c, ""), 0);
  rtsp_client_teardown(client.c);
  ASSERT_TRUE(server.WaitForMethod("TEARDOWN", 3000));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_FALSE(requests[0].has("authorization"));
  // A camera that asks for a password offers its backchannel only to a
  // DESCRIBE that requires it: the answer to the challenge does.
  EXPECT_EQ(requests[1].header("require"), "www.onvif.org/ver20/backchannel");
  // The Digest uri expected for every request is the path without the query string, and it is the
  // same for the SETUPs, whose request URLs add a track suffix.
  std::string path = server.url("/live");
  std::vector<std::string> cnonces;
  for (size_t i = 1; i < requests.size(); ++i) {
    const RtspRequest& r = requests[i];
    SCOPED_TRACE(r.method);
    const std::string header = r.header("authorization");
    std::string expected;
    if (k.realm.empty()) {
      expected = "Basic YWRtaW46cGE6c3M=";  // admin:pa:ss
    } else {
      std::string ha1 = Md5("admin:" + k.realm + ":pa:ss");
      std::string ha2 = Md5(r.method + ":" + path);
      std::string response, tail;
      if (k.qop) {
        // Each request counts on with the nonce and brings a new cnonce.
        char nc[9];
        // nc is the request's index in 8 hex digits: the answered DESCRIBE is 00000001 and the
        // TEARDOWN (index 5) is 00000005, one count per request under the same nonce.
        std::snprintf(nc, sizeof nc, "%08x", static_cast<unsigned>(i));
        const std::string cnonce = AnswerParam(header, "cnonce");
        EXPECT_EQ(cnonce.size(), 16u);
        EXPECT_EQ(cnonce.find_first_not_of("0123456789abcdef"), std::string::npos) << cnonce;
        EXPECT_EQ(std::count(cnonces.begin(), cnonces.end(), cnonce), 0) << cnonce;
        cnonces.push_back(cnonce);
        // With qop the response hashes HA1, nonce, nc, cnonce, "auth" and HA2; without qop only
        // HA1, nonce and HA2.
        response = Md5(ha1 + ":" + k.nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);
        tail = std::string(", qop=auth, nc=") + nc + ", cnonce=\"" + cnonce + "\"";
      } else {
        response = Md5(ha1 + ":" + k.nonce + ":" + ha2);
      }
      // The order is fixed: username, realm, nonce, uri, response, then opaque only when given,
      // then the qop tail, so the header is compared as a whole string.
      expected = "Digest username=\"admin\", realm=" + Quoted(k.realm) + ", nonce=" + Quoted(k.nonce) +
                 ", uri=\"" + path + "\", response=\"" + response + "\"" +
                 (k.opaque.empty() ? "" : ", opaque=" + Quoted(k.opaque)) + tail;
    }
    EXPECT_EQ(header, expected);
  }
  EXPECT_TRUE(server.errors().empty());
}

// The cases cover parameter order (QopFirst), case-insensitive names with unquoted values
// (AnyCaseUnquoted), and the MD5 challenge being chosen over SHA-256 whether it comes first, in
// separate header lines, or second in one line. They also cover auth picked out of an
// "auth-int,auth" list with escapes undone, and opaque given back without qop.
INSTANTIATE_TEST_SUITE_P(
    Schemes, RtspClientAuth,
    ::testing::Values(
        AuthCase{"Basic", "Basic realm=\"cam\"", "", "", "", false},
        AuthCase{"Digest", "Digest realm=\"IP Camera\", nonce=\"0a1b2c3d4e5f\"", "IP Camera", "0a1b2c3d4e5f", "",
                 false},
        // A SETUP with these is far longer than 1024 bytes.
        AuthCase{"LongDigest",
                 "Digest realm=\"" + std::string(250, 'r') + "\", nonce=\"" + std::string(250, 'n') + "\"",
                 std::string(250, 'r'), std::string(250, 'n'), "", false},
        AuthCase{"QopFirst", "Digest qop=\"auth\", realm=\"IPCamera\", nonce=\"q0\"", "IPCamera", "q0", "", true},
        AuthCase{"AnyCaseUnquoted", "DIGEST Nonce=a1b2, REALM=IPCamera, Qop=auth, Algorithm=md5", "IPCamera",
                 "a1b2", "", true},
        AuthCase{"Md5ThenSha256Lines",
                 "Digest realm=\"IPCamera\", nonce=\"m5\", algorithm=MD5, qop=\"auth\"\r\n"
                 "WWW-Authenticate: Digest realm=\"IPCamera\", nonce=\"s256\", algorithm=SHA-256, qop=\"auth\"",
                 "IPCamera", "m5", "", true},
        AuthCase{"Sha256ThenMd5InOneLine",
                 "Digest realm=\"IPCamera\", nonce=\"s256\", algorithm=SHA-256, qop=\"auth\", "
                 "Digest realm=\"IPCamera\", nonce=\"m5\", algorithm=MD5, qop=\"auth\"",
                 "IPCamera", "m5", "", true},
        AuthCase{"EscapesQopListOpaque",
                 "Digest realm=\"IP \\\"Cam\\\\era\", qop=\"auth-int,auth\", nonce=\"n1\", opaque=\"o\\\"p\"",
                 "IP \"Cam\\era", "n1", "o\"p", true},
        AuthCase{"OpaqueWithoutQop", "Digest realm=\"IPCamera\", nonce=\"n2\", opaque=\"5ccc\"", "IPCamera", "n2",
                 "5ccc", false}),
    [](const ::testing::TestParamInfo<AuthCase>& info) { return std::string(info.param.name); });

// `result` is rtsp_open_session's. `describes` is how many DESCRIBEs reach the server, the first
// refusal's included.
struct StaleCase {
  const char* name;
  std::vector<std::string> refusals;  // the challenges of the refusals after the first
  int result;
  size_t describes;
};

// A refusal whose challenge renewed the nonce (stale=true) is answered once
// more with the new nonce; never a second time, and never for the same nonce.
TEST(RtspClient, StaleNonceIsAnsweredOnceMore) {
  // Renewed once: a third DESCRIBE answers nonce b and the play opens. Renewed twice: the third
  // DESCRIBE is refused again and the open ends with -6, with no fourth DESCRIBE. Stale with the
  // same nonce, or a new nonce without stale, gets no retry, so there are two DESCRIBEs.
  const StaleCase cases[] = {
      {"renewed once", {"Digest realm=\"cam\", nonce=\"b\", qop=\"auth\", stale=true"}, 0, 3},
      {"renewed twice",
       {"Digest realm=\"cam\", nonce=\"b\", qop=\"auth\", stale=true",
        "Digest realm=\"cam\", nonce=\"c\", qop=\"auth\", stale=true"},
       -6, 3},
      {"stale with the same nonce", {"Digest realm=\"cam\", nonce=\"a\", qop=\"auth\", stale=true"}, -6, 2},
      {"new nonce without stale", {"Digest realm=\"cam\", nonce=\"b\", qop=\"auth\""}, -6, 2},
  };
  for (const StaleCase& k : cases) {
    SCOPED_TRACE(k.name);
    RtspScript script{RtspStep::Reply(
        "DESCRIBE", RtspReply(401, "WWW-Authenticate: Digest realm=\"cam\", nonce=\"a\", qop=\"auth\"\r\n"))};
    for (const std::string& c : k.refusals)
      script.push_back(RtspStep::Reply("DESCRIBE", RtspReply(401, "WWW-Authenticate: " + c + "\r\n")));
    // Only the opening case gets a play; the others hold the connection after their refusals, so
    // an extra DESCRIBE would show in the count.
    RtspScript rest = k.result == 0 ? PlayScript(Sdp(kVideo), 1, {RtspStep::Hold()}) : RtspScript{RtspStep::Hold()};
    script.insert(script.end(), rest.begin(), rest.end());
    ScriptedRtspServer server(script);
    ASSERT_TRUE(server.ok());
    Client client(server.url(), "admin", "pa:ss");
    EXPECT_EQ(rtsp_open_session(client.c, ""), k.result);
    client.Close();
    auto describes = Only(server.requests(), "DESCRIBE");
    ASSERT_EQ(describes.size(), k.describes);
    // Every retry goes on the first connection: a stale nonce does not make the client reconnect.
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(AnswerParam(describes[1].header("authorization"), "nonce"), "a");
    if (k.describes == 3) {
      const std::string third = describes[2].header("authorization");
      EXPECT_EQ(AnswerParam(third, "nonce"), "b");
      EXPECT_NE(third.find(", nc=00000001,"), std::string::npos) << "a new nonce counts from 1: " << third;
    }
    EXPECT_TRUE(server.errors().empty());
  }
}

// The same challenge twice, without stale, ends the open with -6 after exactly two DESCRIBEs on
// one connection.
TEST(RtspClient, WrongPasswordEndsAfterTwoRefusals) {
  std::string challenge = RtspReply(401, "WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\"\r\n");
  ScriptedRtspServer server(RtspScript{RtspStep::Reply("DESCRIBE", challenge),
                                       RtspStep::Reply("DESCRIBE", challenge), RtspStep::Hold()});
  ASSERT_TRUE(server.ok());
  Client client(server.url(), "admin", "wrong");
  EXPECT_EQ(rtsp_open_session(client.c, ""), -6);
  client.Close();
  EXPECT_EQ(Only(server.requests(), "DESCRIBE").size(), 2u);
  EXPECT_EQ(server.connections(), 1);
}

TEST(RtspClient, RefusedBackchannelGetsASecondRoundWithoutIt) {
  std::string sdp = Sdp(kVideo);
  // The script is chosen per connection: the first connection refuses the DESCRIBE with 551, the
  // second plays. The second round's DESCRIBE drops the Require header and the backchannel flag
  // falls to 0.
  ScriptedRtspServer server([&](int index) {
    if (index == 0) return RtspScript{RtspStep::Reply("DESCRIBE", RtspReply(551)), RtspStep::Hold()};
    return PlayScript(sdp, 1, {RtspStep::Hold()});
  });
  ASSERT_TRUE(server.ok());
  Client client(server.url());
  ASSERT_EQ(rtsp_open_session(client.c, ""), 0);
  EXPECT_EQ(rtsp_backchannel_flag(client.c), 0);
  auto describes = Only(server.requests(), "DESCRIBE");
  ASSERT_EQ(describes.size(), 2u);
  EXPECT_TRUE(describes[0].has("require"));
  EXPECT_FALSE(describes[1].has("require"));
  EXPECT_EQ(describes[1].cseq, 2) << "the torn-down round's TEARDOWN took CSeq 1";
}

// Each connection challenges first. The credentials are not carried into the second round, so its
// first DESCRIBE goes without Authorization and is challenged again: four DESCRIBEs on two
// connections.
TEST(RtspClient, BackchannelRefusedWithCredentialsGetsASecondRoundWithoutIt) {
  std::string sdp = Sdp(kVideo);
  std::string challenge = RtspReply(401, "WWW-Authenticate: Basic realm=\"cam\"\r\n");
  ScriptedRtspServer server([&](int index) {
    RtspScript s{RtspStep::Reply("DESCRIBE", challenge)};
    if (index == 0) {
      s.push_back(RtspStep::Reply("DESCRIBE", RtspReply(551)));
      s.push_back(RtspStep::Hold());
      return s;
    }
    RtspScript rest = PlayScript(sdp, 1, {RtspStep::Hold()});
    s.insert(s.end(), rest.begin(), rest.end());
    return s;
  });
  ASSERT_TRUE(server.ok());
  Client client(server.url());
  ASSERT_EQ(rtsp_open_session(client.c, ""), 0);
  EXPECT_EQ(rtsp_backchannel_flag(client.c), 0);
  EXPECT_EQ(server.connections(), 2);
  auto describes = Only(server.requests(), "DESCRIBE");
  ASSERT_EQ(describes.size(), 4u);
  const bool required[] = {true, true, false, false};
  const bool authorized[] = {false, true, false, true};
  for (size_t i = 0; i < describes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(describes[i].has("require"), required[i]);
    EXPECT_EQ(describes[i].has("authorization"), authorized[i]);
  }
}

// A PLAY answered 200 without any media bytes fails the round, and the open gives up after three
// rounds with -5. Only the first PLAY keeps the Require header. Every round sends a TEARDOWN; the
// test waits up to 2000 ms for the third.
TEST(RtspClient, PlayWithoutMediaIsTriedThreeTimes) {
  std::string sdp = Sdp(kVideo);
  RtspScript script{RtspStep::Reply("DESCRIBE", RtspReply(200, "", sdp)),
                    RtspStep::Reply("SETUP", SetupReply(0)),
                    RtspStep::Reply("PLAY", RtspReply(200, "Session: 12345678\r\n")), RtspStep::Hold()};
  ScriptedRtspServer server(script);
  ASSERT_TRUE(server.ok());
  Client client(server.url());
  EXPECT_EQ(rtsp_open_session(client.c, ""), -5);
  EXPECT_EQ(server.connections(), 3);
  auto plays = Only(server.requests(), "PLAY");
  ASSERT_EQ(plays.size(), 3u);
  EXPECT_TRUE(plays[0].has("require"));
  EXPECT_FALSE(plays[1].has("require")) << "a round that failed in PLAY drops the backchannel";
  EXPECT_TRUE(server.WaitFor([&] { return Only(server.requests(), "TEARDOWN").size() == 3u; }, 2000));
}

// Runs the steps one by one, so that a step's own result shows.
int OpenUntilPlay(rtsp_client* c) {
  if (rtsp_client_connect(c, "") != 0) return 100;
  if (rtsp_client_describe(c) != 0) return 101;
  if (rtsp_client_setup(c) != 0) return 102;
  return rtsp_client_play(c);
}

// The server closes the connection right after a PLAY reply without media, so PLAY itself returns
// -2.
TEST(RtspClient, EndOfStreamAfterPlayIsNoMedia) {
  std::string sdp = Sdp(kVideo);
  ScriptedRtspServer server(RtspScript{RtspStep::Reply("DESCRIBE", RtspReply(200, "", sdp)),
                                       RtspStep::Reply("SETUP", SetupReply(0)),
                                       RtspStep::Reply("PLAY", RtspReply(200, "Session: 1\r\n")),
                                       RtspStep::Close()});
  ASSERT_TRUE(server.ok());
  Client client(server.url());
  EXPECT_EQ(OpenUntilPlay(client.c), -2);
}

// The SDP is padded with 'x' to exactly 5000 bytes, and DESCRIBE refuses the reply with -3 rather
// than cutting the body short.
TEST(RtspClient, DescribeBodyLongerThanTheBufferIsRefused) {
  std::string sdp = Sdp(kVideo);
  sdp += std::string(5000 - sdp.size(), 'x');
  ScriptedRtspServer server(
      RtspScript{RtspStep::Reply("DESCRIBE", RtspReply(200, "", sdp)), RtspStep::Hold()});
  ASSERT_TRUE(server.ok());
  Client client(server.url());
  ASSERT_EQ(rtsp_client_connect(client.c, ""), 0);
  EXPECT_EQ(rtsp_client_describe(client.c), -3);
}

// The reply is 20 bytes short of its Content-Length when the server closes: DESCRIBE returns -3 in
// under 3000 ms, so the close is noticed without waiting out the reply time.
TEST(RtspClient, DescribeBodyCutShortByCloseEnds) {
  std::string reply = RtspReply(200, "", Sdp(kVideo));
  ScriptedRtspServer server(RtspScript{
      RtspStep::ReplyWith("DESCRIBE", [reply](const RtspRequest&) { return reply.substr(0, reply.size() - 20); }),
      RtspStep::Close()});
  ASSERT_TRUE(server.ok());
  Client client(server.url());
  ASSERT_EQ(rtsp_client_connect(client.c, ""), 0);
  auto start = Clock::now();
  EXPECT_EQ(rtsp_client_describe(client.c), -3);
  EXPECT_LT(ElapsedMs(start), 3000);
}

// A reply must be whole within the reply time counted from its request, not
// from its last byte: a camera trickling a byte now and then, or never ending
// its head, fails the round as a silent camera does. The time is cut to 600 ms
// here; the next test keeps the real 5 s.
TEST(RtspClient, ReplyThatDoesNotEndInTimeFailsTheRound) {
  // A DESCRIBE that times out ends its round with -5 and the open tries three rounds, each a new
  // connection. A late SETUP (-3) or PLAY (-4) ends the open after one round, and a cut DESCRIBE
  // gives -2.
  const std::string sdp = Sdp(kVideo);
  const std::string describe = RtspReply(200, "", sdp);
  const std::string setup = SetupReply(0);
  const std::string play = RtspReply(200, "Session: 12345678\r\n");
  constexpr int kReplyMs = 600;
  struct Case {
    const char* name;
    RtspScript script;
    int result;  // of rtsp_open_session
    int rounds;
  } cases[] = {
      {"DESCRIBE head trickled", {RtspStep::ReplyTrickled("DESCRIBE", describe, 50)}, -5, 3},
      {"DESCRIBE body trickled",
       {RtspStep::ReplyTrickled("DESCRIBE", describe.substr(0, describe.size() - sdp.size()), 0),
        RtspStep::Pause(50), RtspStep::Send(sdp.substr(0, 10)), RtspStep::Hold()},
       -5, 3},
      {"DESCRIBE head never ends",
       {RtspStep::ReplyEndless("DESCRIBE", "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n", "X-Pad: y\r\n", 20)}, -5, 3},
      {"SETUP trickled",
       {RtspStep::Reply("DESCRIBE", describe), RtspStep::ReplyTrickled("SETUP", setup, 50)}, -3, 1},
      {"PLAY trickled",
       {RtspStep::Reply("DESCRIBE", describe), RtspStep::Reply("SETUP", setup),
        RtspStep::ReplyTrickled("PLAY", play, 50)},
       -4, 1},
      {"DESCRIBE cut by a close", {RtspStep::ReplyCut("DESCRIBE", describe, 20)}, -2, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ScriptedRtspServer server(k.script);
    ASSERT_TRUE(server.ok());
    Client client(server.url());
    // Each client gets the shortened reply time before it opens; the bound below allows each round
    // 600 ms plus 700 ms of slack, e.g. under 3900 ms for three rounds.
    client.c->reply_time_ms = kReplyMs;
    auto start = Clock::now();
    EXPECT_EQ(rtsp_open_session(client.c, ""), k.result);
    const int64_t elapsed = ElapsedMs(start);
    EXPECT_LT(elapsed, k.rounds * (kReplyMs + 700)) << "each reply gets its time, not each byte";
    EXPECT_EQ(server.connections(), k.rounds);
    client.Close();
    server.Stop();
    // The message after << is only built when the check fails, so errors()[0] is read only when
    // there is an error.
    EXPECT_TRUE(server.errors().empty()) << server.errors()[0];
  }
}

// At the default reply time, a reply trickled with 100 ms between steps fails with -5 no sooner
// than 100 ms before that time and within a second after it.
TEST(RtspClient, TrickledReplyEndsAfterTheRealReplyTime) {
  ScriptedRtspServer server(
      RtspScript{RtspStep::ReplyTrickled("DESCRIBE", RtspReply(200, "", Sdp(kVideo)), 100)});
  ASSERT_TRUE(server.ok());
  Client client(server.url());
  ASSERT_EQ(rtsp_client_connect(client.c, ""), 0);
  auto start = Clock::now();
  EXPECT_EQ(rtsp_client_describe(client.c), -5);
  EXPECT_GE(ElapsedMs(start), rtsp_reply_time_ms - 100);
  EXPECT_LT(ElapsedMs(start), rtsp_reply_time_ms + 1000);
}

// Three media give three SETUPs; only the backchannel's SETUP carries Require and goes on the pair
// 4-5. The talk frame is 640 bytes in, and each packet carries 320 bytes of G.711 payload.
TEST(RtspClient, BackchannelSetupAndTalkPackets) {
  std::string sdp = Sdp(std::string(kVideo) + kAudio + kBackchannel);
  ScriptedRtspServer server(PlayScript(sdp, 3, {RtspStep::Hold()}));
  ASSERT_TRUE(server.ok());
  Client client(server.url());
  ASSERT_EQ(rtsp_open_session(client.c, ""), 0);
  EXPECT_EQ(rtsp_backchannel_flag(client.c), 1);
  ASSERT_EQ(rtsp_talk_frame_size(client.c), 640);

  auto setups = Only(server.requests(), "SETUP");
  ASSERT_EQ(setups.size(), 3u);
  EXPECT_FALSE(setups[1].has("require"));
  EXPECT_EQ(setups[2].header("require"), "www.onvif.org/ver20/backchannel");
  EXPECT_EQ(setups[2].header("transport"), "RTP/AVP/TCP;unicast;interleaved=4-5");
  EXPECT_EQ(setups[2].header("session"), "12345678");

  std::vector<uint8_t> pcm(640, 0);
  auto start = Clock::now();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(rtsp_send_backchannel(client.c, pcm.data(), 640), 0);
    // Sent in real time on purpose: the timestamps follow the wall clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  int64_t elapsed = ElapsedMs(start);
  // 100 bytes is less than a frame, so the call returns -2 and no packet is sent; the test then
  // waits up to 3000 ms for the four packets on channel 4.
  EXPECT_EQ(rtsp_send_backchannel(client.c, pcm.data(), 100), -2) << "a partial frame encodes nothing";
  ASSERT_TRUE(server.WaitFor([&] {
    int n = 0;
    for (const auto& f : server.frames()) n += f.channel == 4;
    return n >= 4;
  }, 3000));
  std::vector<RtspFrame> talk;
  for (const auto& f : server.frames())
    if (f.channel == 4) talk.push_back(f);
  ASSERT_EQ(talk.size(), 4u);
  uint32_t first_ts = 0;
  for (int i = 0; i < 4; ++i) {
    rtp_packet_view v{};
    ASSERT_EQ(rtp_parse_packet(talk[i].data.data(), talk[i].data.size(), &v), 0);
    // Each talk packet starts with 0x80 and has the marker set and payload type 0. Sequence
    // numbers start at 0, and every packet uses the client's backchannel SSRC.
    EXPECT_EQ(talk[i].data[0], 0x80);
    EXPECT_TRUE(v.marker);
    EXPECT_EQ(v.payload_type, 0);
    EXPECT_EQ(v.sequence, i);
    EXPECT_EQ(v.payload_len, 320u);  // 320 samples of G.711
    if (i == 0) first_ts = v.timestamp;
    EXPECT_EQ(v.ssrc, client.c->bc_ssrc);
  }
  // 16000 ticks per second of wall clock, whatever the 8000 Hz rtpmap says.
  rtp_packet_view last{};
  rtp_parse_packet(talk[3].data.data(), talk[3].data.size(), &last);
  // The uint32 difference survives a wrap between the first and last timestamps. Three gaps of at
  // least 100 ms make 4800 ticks; the test asks for more than 4000 ticks (250 ms) and fewer than
  // 16 per elapsed millisecond plus 100 ms.
  int64_t ticks = static_cast<uint32_t>(last.timestamp - first_ts);
  EXPECT_GT(ticks, 16 * 250);
  EXPECT_LT(ticks, 16 * (elapsed + 100));
}

TEST(RtspClient, ReceiverReportsKeepASilentSessionAlive) {
  ScriptedRtspServer server(PlayScript(Sdp(kVideo), 1, {RtspStep::Hold()}));
  ASSERT_TRUE(server.ok());
  Client client(server.url());
  // Taken before the open, which starts the reports' clock: a test held back
  // after the open still sees no report early.
  auto start = Clock::now();
  ASSERT_EQ(rtsp_open_session(client.c, ""), 0);
  // The exact eight-byte report expected on channel 1, the odd channel of the video's pair 0-1.
  const std::vector<uint8_t> rr = {0x80, 0xC9, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00};
  ASSERT_TRUE(server.WaitFor([&] {
    for (const auto& f : server.frames())
      if (f.channel == 1 && f.data == rr) return true;
    return false;
  }, 7500));
  // The wait allows up to 7500 ms, and the report must not come before 4500 ms after the moment
  // taken before the open.
  EXPECT_GE(ElapsedMs(start), 4500) << "reports go out after more than 5 whole seconds";
}

// A stop before the open is kept: the open returns -10 and never connects.
TEST(RtspClient, StopBeforeOpeningIsNotLost) {
  ScriptedRtspServer server(PlayScript(Sdp(kVideo), 1, {RtspStep::Hold()}));
  ASSERT_TRUE(server.ok());
  Client client(server.url());
  rtsp_client_stop(client.c);
  EXPECT_EQ(rtsp_open_session(client.c, ""), -10);
  EXPECT_EQ(server.connections(), 0);
}

// Opens on a thread of its own and stops it once `ready` holds.
void ExpectPromptStop(ScriptedRtspServer& server, rtsp_client* c, const std::function<bool()>& ready) {
  int baseline = ProcessThreadCount();
  int result = 1;
  std::thread opener([&] { result = rtsp_open_session(c, ""); });
  ASSERT_TRUE(server.WaitFor(ready, 5000));
  auto start = Clock::now();
  rtsp_client_stop(c);
  opener.join();
  rtsp_client_teardown(c);
  EXPECT_LT(ElapsedMs(start), 1000);
  EXPECT_EQ(result, -10);
  EXPECT_TRUE(BackTo(baseline)) << ProcessThreadCount() << " threads, " << baseline << " before";
}

TEST(RtspClientStop, DuringDescribe) {
  ScriptedRtspServer server(RtspScript{RtspStep::Hold()});
  ASSERT_TRUE(server.ok());
  Client client(server.url());
  // The server holds after reading the DESCRIBE and never replies, so the stop lands while the
  // client waits for that reply.
  ExpectPromptStop(server, client.c, [&] { return server.WaitForMethod("DESCRIBE", 0); });
}

TEST(RtspClientStop, DuringPlay) {
  // DESCRIBE and SETUP are answered, and the PLAY goes unanswered, so the stop lands while the
  // client waits in PLAY.
  ScriptedRtspServer server(RtspScript{RtspStep::Reply("DESCRIBE", RtspReply(200, "", Sdp(kVideo))),
                                       RtspStep::Reply("SETUP", SetupReply(0)), RtspStep::Hold()});
  ASSERT_TRUE(server.ok());
  Client client(server.url());
  ExpectPromptStop(server, client.c, [&] { return server.WaitForMethod("PLAY", 0); });
}

// With a backlog of 0 the listener takes almost nothing. Four non-blocking connects that are never
// accepted fill it, so later connects to the port stay in SYN_SENT.
TEST(RtspClientStop, DuringConnect) {
  // A listener whose backlog is full leaves the next connect waiting.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  // The address was bound with port 0, so the port chosen by the kernel is read back here.
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  const uint16_t port = ntohs(a.sin_port);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(s);
  }
  ASSERT_TRUE(WaitUntil([&] { return ConnectsWaitingFor(port) > 0; }, 5000)) << "the backlog never filled";
  // A count above this baseline shows that the client's own connect is pending, not only the
  // fillers'.
  const int waiting = ConnectsWaitingFor(port);
  Client client("rtsp://127.0.0.1:" + std::to_string(port) + "/live");
  int baseline = ProcessThreadCount();
  int result = 1;
  std::thread opener([&] { result = rtsp_open_session(client.c, ""); });
  // The client's connect waits as well.
  EXPECT_TRUE(WaitUntil([&] { return ConnectsWaitingFor(port) > waiting; }, 5000));
  auto start = Clock::now();
  rtsp_client_stop(client.c);
  opener.join();
  client.Close();
  EXPECT_LT(ElapsedMs(start), 1000);
  EXPECT_EQ(result, -10);
  EXPECT_TRUE(BackTo(baseline)) << ProcessThreadCount() << " threads, " << baseline << " before";
  for (int s : fillers) ::close(s);
  ::close(listener);
}

// Sequence numbers run from 1, after the PLAY reply's packet 0, and timestamps step 3600 per
// packet.
std::vector<std::string> StreamChunks(int count) {
  std::vector<std::string> chunks;
  for (int i = 0; i < count; ++i) chunks.push_back(MediaBytes(static_cast<uint16_t>(i + 1)));
  return chunks;
}

// Media must be in the queue before the stop: it is looked at with get_video and not popped. The
// stop and close must take under 1000 ms, the threads must return to the baseline, and a TEARDOWN
// must reach the server within 2000 ms.
TEST(RtspClientStop, DuringStreaming) {
  ScriptedRtspServer server(PlayScript(Sdp(kVideo), 1, {RtspStep::Stream(StreamChunks(50), 5, 0)}));
  ASSERT_TRUE(server.ok());
  int baseline = ProcessThreadCount();
  Client client(server.url());
  ASSERT_EQ(rtsp_open_session(client.c, ""), 0);
  // Streaming: media has arrived (looked at, not taken).
  EXPECT_TRUE(WaitUntil(
      [&] {
        uint32_t pts = 0;
        uint8_t* data = nullptr;
        return client.c->media->ops->get_video(client.c->media, &pts, &data) > 0;
      },
      5000));
  auto start = Clock::now();
  rtsp_client_stop(client.c);
  client.Close();
  EXPECT_LT(ElapsedMs(start), 1000);
  EXPECT_TRUE(BackTo(baseline)) << ProcessThreadCount() << " threads, " << baseline << " before";
  EXPECT_TRUE(server.WaitForMethod("TEARDOWN", 2000));
}

// After the server vanishes, the client's conn_ended flag reaches 1 within 5 s. A talk frame sent
// with no backchannel in the SDP must not crash, and closing must take under 1000 ms with all
// threads gone.
TEST(RtspClient, ServerVanishingMidStreamEndsCleanly) {
  ScriptedRtspServer server(
      PlayScript(Sdp(kVideo), 1, {RtspStep::Stream(StreamChunks(20), 5, 1), RtspStep::Vanish()}));
  ASSERT_TRUE(server.ok());
  int baseline = ProcessThreadCount();
  Client client(server.url());
  ASSERT_EQ(rtsp_open_session(client.c, ""), 0);
  // The receive thread saw the connection go.
  EXPECT_TRUE(WaitUntil([&] { return client.c->conn_ended.load() == 1; }, 5000));
  std::vector<uint8_t> pcm(640, 0);
  rtsp_send_backchannel(client.c, pcm.data(), 640);  // no backchannel: refused, no crash
  auto start = Clock::now();
  client.Close();
  EXPECT_LT(ElapsedMs(start), 1000);
  EXPECT_TRUE(BackTo(baseline)) << ProcessThreadCount() << " threads, " << baseline << " before";
}

// A camera may name another video clock than 90 kHz (MPEG-4 at 1000 Hz is
// common): the same stream at either clock gives the same frames and times.
TEST(RtspClient, VideoClockFromTheSdpTimesTheFrames) {
  // Each clock uses clock/25 ticks per frame: 3600 at 90000 Hz and 40 at 1000 Hz. Both runs must
  // give the same list of times, and the gaps must be 40 between streamed frames, so the times do
  // not depend on the SDP's clock rate.
  std::vector<std::vector<uint32_t>> times_per_clock;
  for (unsigned clock : {90000u, 1000u}) {
    SCOPED_TRACE(clock);
    const std::string video = "m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/" + std::to_string(clock) +
                              "\r\na=control:trackID=0\r\n";
    const uint32_t ticks = clock / 25;
    std::vector<std::string> chunks;
    for (uint16_t i = 1; i <= 20; ++i)
      chunks.push_back(RtspInterleave(0, RtpPacket(96, i, i * ticks, true, {0x00, 0x00, 0x01, 0xb6, 0x10})));
    ScriptedRtspServer server(PlayScript(Sdp(video), 1, {RtspStep::Stream(chunks, 40, 1), RtspStep::Hold()}));
    ASSERT_TRUE(server.ok());
    Client client(server.url());
    ASSERT_EQ(rtsp_open_session(client.c, ""), 0);
    rtsp_media* media = client.c->media;
    std::vector<uint32_t> times;
    WaitUntil(
        [&] {
          uint32_t pts = 0;
          uint8_t* data = nullptr;
          while (times.size() < 21 && media->ops->get_video(media, &pts, &data) > 0) {
            times.push_back(pts);
            media->ops->pop_video(media);
          }
          return times.size() >= 21;
        },
        5000);
    ASSERT_EQ(times.size(), 21u) << "the PLAY reply's frame and the 20 streamed";
    // The check starts at index 2, so only the gaps between streamed frames are compared, not the
    // gap after the PLAY reply's frame.
    for (size_t i = 2; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 40u) << "frame " << i;
    times_per_clock.push_back(times);
  }
  ASSERT_EQ(times_per_clock.size(), 2u);
  EXPECT_EQ(times_per_clock[0], times_per_clock[1]);
}

// A real H.264 clip made by ffmpeg, sent as RTP after PLAY, comes out of the
// media session as frames that decode.
TEST(RtspClient, StreamedH264Decodes) {
  // ffmpeg makes a one-second 320x240 clip at 25 frames per second with a GOP of 10 and no
  // B-frames. The directory is named after the process id and removed once the clip is read; the
  // test is skipped when ffmpeg fails.
  std::string dir = "/tmp/zr_rtsp_client_" + std::to_string(getpid());
  std::string clip = dir + "/clip.h264";
  std::string cmd = "mkdir -p " + dir +
                    " && ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=320x240:rate=25 -t 1 "
                    "-c:v libx264 -preset ultrafast -threads 1 -g 10 -bf 0 -pix_fmt yuv420p " + clip;
  ZR_SKIP_MISSING_IF(std::system(cmd.c_str()) != 0) << "ffmpeg could not make the H.264 clip";
  std::ifstream in(clip, std::ios::binary);
  Bytes stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::system(("rm -rf " + dir).c_str());
  ASSERT_FALSE(stream.empty());

  // One access unit per slice; parameter sets go with the slice after them.
  std::vector<std::string> chunks;
  std::vector<Bytes> pending;
  uint16_t seq = 0;
  uint32_t ts = 0;
  for (const Bytes& nal : SplitAnnexB(stream.data(), stream.size())) {
    pending.push_back(nal);
    // NAL types 1 and 5 are the non-IDR and IDR slices; any other unit waits in `pending` until a
    // slice comes, then goes out with it in the same chunk. Each chunk's timestamp steps 3600, 40
    // ms at 90 kHz.
    int type = nal[0] & 0x1f;
    if (type != 1 && type != 5) continue;
    std::string chunk;
    for (const RtpPayload& p : PacketizeH264(pending))
      chunk += RtspInterleave(0, RtpPacket(96, seq++, ts, p.marker, p.bytes));
    chunks.push_back(chunk);
    pending.clear();
    ts += 3600;
  }
  ASSERT_GE(chunks.size(), 20u);
  ScriptedRtspServer server(PlayScript(Sdp(kVideo), 1, {RtspStep::Stream(chunks, 40, 1), RtspStep::Hold()}));
  ASSERT_TRUE(server.ok());
  Client client(server.url());
  ASSERT_EQ(rtsp_open_session(client.c, ""), 0);
  rtsp_media* media = client.c->media;
  ASSERT_NE(media->video_track, nullptr);
  vdec_ctx* dec = media->video_track->video_decoder;
  ASSERT_NE(dec, nullptr);
  int pictures = 0;
  WaitUntil(
      [&] {
        uint32_t pts = 0;
        uint8_t* data = nullptr;
        int len;
        // Up to 10 pictures are decoded within 5000 ms; every frame is popped whether it decoded
        // or not, and each picture must be 320x240.
        while (pictures < 10 && (len = media->ops->get_video(media, &pts, &data)) > 0) {
          VideoFrameInfo info{};
          if (video_decoder_decode_frame(dec, data, len, pts, &info) == 1) {
            EXPECT_EQ(info.width, 320);
            EXPECT_EQ(info.height, 240);
            ++pictures;
          }
          media->ops->pop_video(media);
        }
        return pictures >= 10;
      },
      5000);
  EXPECT_GE(pictures, 10);
}

}  // namespace
