// RTSP reply parsers: recorded camera replies and crafted heads (challenges, sessions,
// lengths, over-long fields).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/rtsp/rtsp_reply.h"
#include "tests/support/test_env.h"

namespace {

using zrtest::ReadFile;

int Response(std::string text, rtsp_reply* r) {
  char* body = nullptr;
  return rtsp_parse_response(text.data(), r, &body);
}

int SetupReply(std::string text, rtsp_reply* r) { return rtsp_parse_setup_response(text.data(), r); }

struct SetupFixture {
  const char* file;
  const char* session;
  unsigned timeout;
  int channel0;
  int channel1;
};

// Each recorded reply, play replies included, goes through the setup parser. A timeout of 0 is
// expected where the fixture's Session header carries none. Channel -1 is expected where the reply
// gives no interleaved pair.
TEST(RtspReplyFixtures, SetupAndPlayReplies) {
  ZR_FIXTURES_OR_SKIP(dir, "rtsp");
  const SetupFixture cases[] = {
      {"setup.retina-dahua.txt", "634214675641", 60, 0, 1},
      {"setup.retina-gw-main-audio.txt", "9a90de54", 60, 2, 3},
      {"setup.retina-luckfox-rkipc-tcp.txt", "12345678", 0, 0, 1},
      {"setup.retina-luckfox-rkipc-udp.txt", "12345678", 0, -1, -1},
      {"setup.retina-h264dvr-video.txt", "231970", 60, -1, -1},
      {"play.retina-gw-main.txt", "9a90de54", 120, -1, -1},
      {"play.retina-laureii.txt", "1234567890", 0, -1, -1},
  };
  // A fresh rtsp_reply is used per file, so one file's session id or channels cannot leak into the
  // next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    rtsp_reply r{};
    ASSERT_EQ(SetupReply(ReadFile(dir + "/" + c.file), &r), 0);
    EXPECT_EQ(r.status, 200u);
    EXPECT_STREQ(r.session_id, c.session);
    EXPECT_EQ(r.session_timeout, c.timeout);
    EXPECT_EQ(r.interleaved[0], c.channel0);
    EXPECT_EQ(r.interleaved[1], c.channel1);
  }
}

TEST(RtspReplyFixtures, ChallengesAndDescribeHeads) {
  ZR_FIXTURES_OR_SKIP(dir, "rtsp");
  rtsp_reply r{};
  // The recorded 401 reply's status is returned directly, and its Digest realm and nonce are
  // copied into the reply fields.
  ASSERT_EQ(Response(ReadFile(dir + "/unauthorized.retina-longse.txt"), &r), 401);
  EXPECT_EQ(r.auth_scheme, rtsp_auth_digest);
  EXPECT_STREQ(r.realm, "Surveillance Server");
  EXPECT_STREQ(r.nonce, "98481030");
  // The same 401 text makes the setup parser return -2: it reads the head but rejects any status
  // other than 200.
  EXPECT_EQ(SetupReply(ReadFile(dir + "/unauthorized.retina-longse.txt"), &r), -2);

  rtsp_reply both{};
  // A 200 reply can still carry challenges: the Digest line is taken and the Basic line after it
  // is ignored.
  ASSERT_EQ(Response(ReadFile(dir + "/response-200-with-www-authenticate.gortsplib.txt"), &both), 200);
  EXPECT_EQ(both.auth_scheme, rtsp_auth_digest);  // the Basic challenge after it does not win
  EXPECT_STREQ(both.nonce, "8b84a3b789283a8bea8da7fa7d41f08b");

  // One challenge value per line; "#" lines name the case.
  std::istringstream values(ReadFile(dir + "/www-authenticate.gortsplib.txt"));
  std::string line;
  int seen = 0;
  while (std::getline(values, line)) {
    if (line.empty() || line[0] == '#') continue;
    SCOPED_TRACE(line);
    rtsp_reply c{};
    // SHA-256 alone is no challenge the client can answer.
    int want = line.rfind("Digest", 0) != 0               ? rtsp_auth_basic
               : line.find("SHA-256") != std::string::npos ? rtsp_auth_none
                                                           : rtsp_auth_digest;
    EXPECT_EQ(rtsp_parse_challenge(line.c_str(), &c), want);
    if (want != rtsp_auth_none) {
      // The expected realm is the text between the first and second double quotes. This assumes
      // realm is the first quoted value on each usable line, so `Basic realm="cam"` must yield
      // "cam".
      EXPECT_STREQ(c.realm, line.substr(line.find('"') + 1, line.find('"', line.find('"') + 1) - line.find('"') - 1).c_str());
    }
    ++seen;
  }
  // Without this check, an empty or all-comment fixture file would pass without testing anything.
  EXPECT_GT(seen, 0);

  for (const char* f : {"describe.retina-foscam.txt", "describe.retina-vstarcam.txt", "options.retina-dahua.txt"}) {
    SCOPED_TRACE(f);
    std::string text = ReadFile(dir + "/" + f);
    rtsp_reply d{};
    char* body = nullptr;
    ASSERT_EQ(rtsp_parse_response(text.data(), &d, &body), 200);
    ASSERT_NE(body, nullptr);
    // Equality holds only if the parser NUL-terminates the body and each recorded file ends
    // exactly content_length bytes after the blank line.
    EXPECT_EQ(static_cast<int>(strlen(body)), d.content_length);
  }
}

// Here head holds only the header lines placed between CSeq and the closing blank line. The
// strings realm and nonce are "" where nothing usable is kept.
struct ChallengeCase {
  const char* name;
  std::string head;
  int scheme;
  const char* realm;
  const char* nonce;
};

// The rules shown by these cases are as follows. The first usable Digest (nonce present, not
// SHA-256) wins over Basic in either order. Basic is taken only when no usable Digest exists.
// Header names and scheme words match case-insensitively. A 200-character nonce fits, but a
// 256-character nonce or realm is refused outright, not cut.
TEST(RtspReply, ChallengeSelection) {
  const std::string long_nonce(200, 'n');
  const std::string too_long_nonce(256, 'n');
  const ChallengeCase cases[] = {
      {"Basic then Digest",
       "WWW-Authenticate: Basic realm=\"b\"\r\nWWW-Authenticate: Digest realm=\"d\", nonce=\"n1\"\r\n",
       rtsp_auth_digest, "d", "n1"},
      {"Digest then Basic",
       "WWW-Authenticate: Digest realm=\"d\", nonce=\"n1\"\r\nWWW-Authenticate: Basic realm=\"b\"\r\n",
       rtsp_auth_digest, "d", "n1"},
      {"Basic alone", "www-authenticate:\t  Basic realm=\"cam\"\r\n", rtsp_auth_basic, "cam", ""},
      {"Digest with qop first", "WWW-Authenticate: Digest qop=\"auth\", realm=\"d\", nonce=\"n\"\r\n",
       rtsp_auth_digest, "d", "n"},
      {"MD5 then SHA-256",
       "WWW-Authenticate: Digest realm=\"d\", nonce=\"m\", algorithm=MD5\r\n"
       "WWW-Authenticate: Digest realm=\"d\", nonce=\"s\", algorithm=SHA-256\r\n",
       rtsp_auth_digest, "d", "m"},
      {"SHA-256 then MD5",
       "WWW-Authenticate: Digest realm=\"d\", nonce=\"s\", algorithm=SHA-256\r\n"
       "WWW-Authenticate: Digest realm=\"d\", nonce=\"m\", algorithm=MD5\r\n",
       rtsp_auth_digest, "d", "m"},
      {"two usable Digest lines: the first",
       "WWW-Authenticate: Digest realm=\"d\", nonce=\"1\"\r\nWWW-Authenticate: Digest realm=\"e\", nonce=\"2\"\r\n",
       rtsp_auth_digest, "d", "1"},
      {"usable Digest, then a malformed one",
       "WWW-Authenticate: Digest realm=\"d\", nonce=\"1\"\r\nWWW-Authenticate: Digest realm=\"e\r\n",
       rtsp_auth_digest, "d", "1"},
      {"Basic and a SHA-256 Digest: Basic",
       "WWW-Authenticate: Digest realm=\"d\", nonce=\"s\", algorithm=SHA-256\r\nWWW-Authenticate: Basic realm=\"b\"\r\n",
       rtsp_auth_basic, "b", ""},
      {"SHA-256 alone", "WWW-Authenticate: Digest realm=\"d\", nonce=\"s\", algorithm=SHA-256\r\n",
       rtsp_auth_none, "", ""},
      {"Digest without nonce", "WWW-Authenticate: Digest realm=\"d\"\r\n", rtsp_auth_none, "", ""},
      {"Digest no space after comma", "WWW-AUTHENTICATE: digest realm=\"d\",nonce=\"x\"\r\n",
       rtsp_auth_digest, "d", "x"},
      {"unterminated quote", "WWW-Authenticate: Digest realm=\"d\", nonce=\"abc\r\n", rtsp_auth_none, "", ""},
      {"200-character nonce", "WWW-Authenticate: Digest realm=\"d\", nonce=\"" + long_nonce + "\"\r\n",
       rtsp_auth_digest, "d", long_nonce.c_str()},
      {"over-long nonce refused",
       "WWW-Authenticate: Digest realm=\"d\", nonce=\"" + too_long_nonce + "\"\r\n", rtsp_auth_none, "", ""},
      {"over-long realm refused",
       "WWW-Authenticate: Basic realm=\"" + std::string(256, 'r') + "\"\r\n", rtsp_auth_none, "", ""},
      {"unknown scheme", "WWW-Authenticate: Bearer x\r\n", rtsp_auth_none, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rtsp_reply r{};
    // Each head is framed as a complete reply: status line, CSeq, the case's lines, then the blank
    // line that ends the head.
    ASSERT_EQ(Response("RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\n" + c.head + "\r\n", &r), 401);
    EXPECT_EQ(r.auth_scheme, c.scheme);
    EXPECT_STREQ(r.realm, c.realm);
    EXPECT_STREQ(r.nonce, c.nonce);
  }
}

// One rtsp_reply is reused across three replies. A Digest challenge survives a later Basic
// challenge, and only the next Digest replaces it, here changing the nonce from "1" to "2".
TEST(RtspReply, ChallengeKeptAcrossRepliesUntilANewDigest) {
  rtsp_reply r{};
  ASSERT_EQ(Response("RTSP/1.0 401 X\r\nWWW-Authenticate: Digest realm=\"a\", nonce=\"1\"\r\n\r\n", &r), 401);
  ASSERT_EQ(Response("RTSP/1.0 200 OK\r\nWWW-Authenticate: Basic realm=\"b\"\r\n\r\n", &r), 200);
  EXPECT_EQ(r.auth_scheme, rtsp_auth_digest);
  EXPECT_STREQ(r.realm, "a");
  ASSERT_EQ(Response("RTSP/1.0 401 X\r\nWWW-Authenticate: Digest realm=\"a\", nonce=\"2\"\r\n\r\n", &r), 401);
  EXPECT_STREQ(r.nonce, "2");
}

TEST(RtspReply, HeadFormAndBody) {
  rtsp_reply r{};
  char* body = nullptr;
  // This checks a mixed-case header name, extra spaces after the colon and no space at all in
  // "CSeq:7". The body pointer must land just past the blank line.
  std::string text = "RTSP/1.0 200 OK\r\ncontent-LENGTH:   4\r\nCSeq:7\r\n\r\nv=0\n";
  ASSERT_EQ(rtsp_parse_response(text.data(), &r, &body), 200);
  EXPECT_STREQ(body, "v=0\n");
  EXPECT_EQ(r.content_length, 4);
  EXPECT_EQ(r.cseq, 7u);

  // LF-only line ends and an HTTP/1.1 status line are accepted. The reply struct still holds 4
  // from the previous parse.
  std::string lf = "HTTP/1.1 404 Not Found\nContent-Length: 0\n\nrest";
  ASSERT_EQ(rtsp_parse_response(lf.data(), &r, &body), 404);
  EXPECT_STREQ(body, "rest");
  EXPECT_EQ(r.content_length, 0);  // reset for every reply

  // The status 4294967297 is 2^32+1, so it cannot fit an unsigned 32-bit status and must be
  // rejected, not wrapped.
  const char* bad[] = {
      "RTSP/1.0 200 OK\r\nCSeq: 1\r\n",       // no blank line
      "RTSP/1.0 200 OK",                       // no line end
      "SIP/2.0 200 OK\r\n\r\n",                // no status line
      "RTSP/1.0 OK\r\n\r\n",                   // no status number
      "RTSP/1.0 4294967297 X\r\n\r\n",         // status overflow
      "",
  };
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    std::string t = b;
    // A non-null sentinel is stored first, so the test proves each failing parse sets body back to
    // nullptr.
    body = reinterpret_cast<char*>(1);
    EXPECT_EQ(rtsp_parse_response(t.data(), &r, &body), -1);
    EXPECT_EQ(body, nullptr);
  }
}

// The accepted range is 0 to 2147483647 (INT_MAX). One more, a sign, a space before the colon or a
// longer header name is refused. A refused call leaves n unchanged, as the final check confirms.
TEST(RtspReply, ContentLengthLimits) {
  int n = 5;
  EXPECT_EQ(rtsp_parse_content_length("Content-Length: 2147483647", &n), 0);
  EXPECT_EQ(n, 2147483647);
  EXPECT_NE(rtsp_parse_content_length("Content-Length: 2147483648", &n), 0);
  EXPECT_NE(rtsp_parse_content_length("Content-Length: -1", &n), 0);
  EXPECT_NE(rtsp_parse_content_length("Content-Length : 1", &n), 0);  // colon right after the name
  EXPECT_NE(rtsp_parse_content_length("Content-Lengthy: 1", &n), 0);
  EXPECT_EQ(n, 2147483647);
}

// When id is nullptr, only the stored id's length is checked, because the 64-character id is too
// long to spell out.
struct SessionCase {
  std::string line;
  int rc;
  const char* id;
  unsigned timeout;
};

TEST(RtspReply, SessionHeader) {
  // The timeout is read after ";" even with a space and any case of "Timeout". A space ending the
  // id stops parsing, so ";timeout=60" there gives 0. An id of 64 characters fits, but 65 or an
  // empty id fails with -1 and leaves the id empty.
  const SessionCase cases[] = {
      {"Session: 4F2A91;timeout=60", 0, "4F2A91", 60},
      {"Session: 4F2A91", 0, "4F2A91", 0},
      {"SESSION:\t4F2A91 ;timeout=60", 0, "4F2A91", 0},
      {"session: 4F2A91; Timeout=30", 0, "4F2A91", 30},
      {"Session: " + std::string(64, 'x'), 0, nullptr, 0},
      {"Session: " + std::string(65, 'x'), -1, "", 0},
      {"Session: ", -1, "", 0},
      {"Session: ;timeout=5", -1, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    rtsp_reply r{};
    EXPECT_EQ(rtsp_parse_session(c.line.c_str(), &r), c.rc);
    if (c.id) {
      EXPECT_STREQ(r.session_id, c.id);
    } else {
      EXPECT_EQ(strlen(r.session_id), 64u);
    }
    EXPECT_EQ(r.session_timeout, c.timeout);
  }
}

TEST(RtspReply, SetupReply) {
  rtsp_reply r{};
  // Stray bytes and a line break before the status line are skipped.
  EXPECT_EQ(SetupReply("\x24\x01junk\r\nRTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 77;timeout=60\r\n"
                  "Transport: RTP/AVP/TCP;unicast;interleaved=4-5\r\nContent-Length: 0\r\n\r\n",
                  &r),
            0);
  EXPECT_STREQ(r.session_id, "77");
  EXPECT_EQ(r.interleaved[0], 4);
  EXPECT_EQ(r.interleaved[1], 5);
  EXPECT_STREQ(r.transport, "RTP/AVP/TCP;unicast;interleaved=4-5");
  // The first session id is kept.
  EXPECT_EQ(SetupReply("RTSP/1.0 200 OK\r\nSession: 88\r\n\r\n", &r), 0);
  EXPECT_STREQ(r.session_id, "77");
  EXPECT_EQ(r.interleaved[0], -1);

  rtsp_reply e{};
  // A non-200 status gives -2, but the status is still stored, so callers can report the 551.
  EXPECT_EQ(SetupReply("RTSP/1.0 551 Option not supported\r\n\r\n", &e), -2);
  EXPECT_EQ(e.status, 551u);
  EXPECT_EQ(SetupReply("no status here\r\n\r\n", &e), -1);
  // A head missing its terminating blank line counts as malformed (-1), even with a valid status.
  EXPECT_EQ(SetupReply("RTSP/1.0 200 OK\r\nSession: 1\r\n", &e), -1);
  EXPECT_EQ(SetupReply("RTSP/1.0 x\r\n\r\n", &e), -1);
  EXPECT_EQ(SetupReply("", &e), -1);

  rtsp_reply t{};
  // The transport text is cut to 255 characters to fit its field. The interleaved pair is still
  // read from the full line beyond that cut.
  std::string long_transport = "Transport: " + std::string(300, 't') + ";interleaved=2-3";
  EXPECT_EQ(rtsp_parse_transport(long_transport.c_str(), &t), 0);
  EXPECT_EQ(strlen(t.transport), 255u);
  EXPECT_EQ(t.interleaved[0], 2);
  // The channels are reset to -1 again: neither "x-interleaved=7-8" nor "interleaved=999-1" is
  // taken as a channel pair.
  EXPECT_EQ(rtsp_parse_transport("Transport: RTP/AVP;x-interleaved=7-8;interleaved=999-1", &t), 0);
  EXPECT_EQ(t.interleaved[0], -1);
}

}  // namespace
