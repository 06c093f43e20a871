// The WWW-Authenticate value parser: the forms cameras send (parameters in any
// order, quoted or not, names in any case, qop lists, several challenges in a
// value, stale) and values it refuses as holding no usable challenge.
#include <gtest/gtest.h>

#include <string>

#include "sdk/rtsp/rtsp_challenge.h"

namespace {

// One row of the table: the header value handed to rtsp_challenge_pick and every field expected in
// the filled rtsp_challenge.
struct PickCase {
  const char* name;
  std::string value;
  // An rtsp_auth_* value. The function's return and out.scheme must both equal it, and on refusal
  // that value is rtsp_auth_none.
  int scheme;
  // Compared with EXPECT_STREQ, so an empty expectation means the field must read as an empty C
  // string, as it must for every refused value.
  const char* realm;
  const char* nonce;
  const char* opaque;
  // Expected as 0 or 1. The "qop list holding auth" case sets qop_auth to 1 even when auth-int is
  // listed first.
  int qop_auth;
  // Set only when stale is TRUE. A quoted "FALSE" leaves it 0 and the challenge is still accepted.
  int stale;
};

// The table pins down how rtsp_challenge_pick chooses. Of several challenges in one value, the
// first Digest with MD5 or no algorithm wins, even over an earlier Basic. Basic is taken only when
// no such Digest exists. Digest needs a nonce, and a qop it lists must include auth. SHA-256 and
// MD5-sess alone give rtsp_auth_none. Any malformed element anywhere refuses the whole value, even
// when a good challenge stands beside it.
TEST(RtspChallenge, PicksTheChallengeTheClientCanAnswer) {
  // The two strings sit on either side of the length limit. A 255-character nonce comes back
  // whole. 256 characters in a nonce, realm or opaque refuses the value instead of cutting it. An
  // unknown parameter of 5000 characters is simply skipped.
  const std::string n255(255, 'n'), n256(256, 'n');
  const PickCase cases[] = {
      // name, value, scheme, realm, nonce, opaque, qop_auth, stale
      {"plain", "Digest realm=\"r\", nonce=\"n\"", rtsp_auth_digest, "r", "n", "", 0, 0},
      {"qop first", "Digest qop=\"auth\", realm=\"IPCamera\", nonce=\"q0\"", rtsp_auth_digest, "IPCamera", "q0",
       "", 1, 0},
      {"any case, unquoted", "dIgEsT NONCE=abc, Realm=cam, QOP=auth, ALGORITHM=md5", rtsp_auth_digest, "cam",
       "abc", "", 1, 0},
      {"blanks around = and commas", "Digest realm = \"r\" ,nonce=\t\"n\" , algorithm=\"MD5\"", rtsp_auth_digest,
       "r", "n", "", 0, 0},
      {"empty list elements", ", Digest realm=\"r\",, nonce=\"n\",", rtsp_auth_digest, "r", "n", "", 0, 0},
      {"escapes in quoted strings", "Digest realm=\"a\\\"b\\\\c\", nonce=\"n\\x\"", rtsp_auth_digest, "a\"b\\c",
       "nx", "", 0, 0},
      {"bytes above 127 in a quoted string", "Digest realm=\"cam\xc3\xa9ra\", nonce=\"n\"", rtsp_auth_digest,
       "cam\xc3\xa9ra", "n", "", 0, 0},
      {"opaque kept", "Digest realm=\"r\", nonce=\"n\", opaque=\"5ccc069c403ebaf9\"", rtsp_auth_digest, "r", "n",
       "5ccc069c403ebaf9", 0, 0},
      {"qop list holding auth", "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int, auth\"", rtsp_auth_digest, "r",
       "n", "", 1, 0},
      {"qop list without auth", "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"", rtsp_auth_none, "", "", "",
       0, 0},
      {"stale=TRUE", "Digest realm=\"r\", nonce=\"n2\", stale=TRUE", rtsp_auth_digest, "r", "n2", "", 0, 1},
      {"stale=\"FALSE\"", "Digest realm=\"r\", nonce=\"n\", stale=\"FALSE\"", rtsp_auth_digest, "r", "n", "", 0,
       0},
      {"MD5 then SHA-256 in one value",
       "Digest realm=\"r\", nonce=\"m\", algorithm=MD5, Digest realm=\"r\", nonce=\"s\", algorithm=SHA-256",
       rtsp_auth_digest, "r", "m", "", 0, 0},
      {"SHA-256 then MD5 in one value",
       "Digest realm=\"r\", nonce=\"s\", algorithm=SHA-256, qop=\"auth\", Digest realm=\"r\", nonce=\"m\", "
       "qop=\"auth\"",
       rtsp_auth_digest, "r", "m", "", 1, 0},
      {"SHA-256 alone", "Digest realm=\"r\", nonce=\"s\", algorithm=SHA-256", rtsp_auth_none, "", "", "", 0, 0},
      {"MD5-sess", "Digest realm=\"r\", nonce=\"s\", algorithm=MD5-sess", rtsp_auth_none, "", "", "", 0, 0},
      {"Basic then Digest in one value", "Basic realm=\"b\", Digest realm=\"d\", nonce=\"n\"", rtsp_auth_digest,
       "d", "n", "", 0, 0},
      {"Basic with a charset", "Basic realm=\"b\", charset=\"UTF-8\"", rtsp_auth_basic, "b", "", "", 0, 0},
      {"Basic without realm", "Basic", rtsp_auth_none, "", "", "", 0, 0},
      {"token68 scheme before Digest", "Negotiate YIIB+/w==, Digest realm=\"d\", nonce=\"n\"", rtsp_auth_digest,
       "d", "n", "", 0, 0},
      {"other scheme's parameters skipped", "Bearer realm=\"x\", error=invalid, Basic realm=\"b\"",
       rtsp_auth_basic, "b", "", "", 0, 0},
      {"unknown Digest parameter skipped", "Digest realm=\"r\", domain=\"/ rtsp://cam/\", nonce=\"n\", userhash=false",
       rtsp_auth_digest, "r", "n", "", 0, 0},
      {"255-character nonce", "Digest realm=\"r\", nonce=\"" + n255 + "\"", rtsp_auth_digest, "r", n255.c_str(),
       "", 0, 0},
      {"long parameter not kept", "Digest realm=\"r\", nonce=\"n\", x=\"" + std::string(5000, 'x') + "\"",
       rtsp_auth_digest, "r", "n", "", 0, 0},

      // No usable challenge.
      {"empty", "", rtsp_auth_none, "", "", "", 0, 0},
      {"Digest alone", "Digest", rtsp_auth_none, "", "", "", 0, 0},
      {"Digest without nonce", "Digest realm=\"r\"", rtsp_auth_none, "", "", "", 0, 0},
      {"empty realm", "Digest realm=\"\", nonce=\"n\"", rtsp_auth_none, "", "", "", 0, 0},
      {"parameter name without value", "Digest realm", rtsp_auth_none, "", "", "", 0, 0},
      {"unterminated quote", "Digest realm=\"r\", nonce=\"n", rtsp_auth_none, "", "", "", 0, 0},
      {"backslash at the end", "Digest realm=\"r\", nonce=\"n\\", rtsp_auth_none, "", "", "", 0, 0},
      {"control character", "Digest realm=\"r\x01\", nonce=\"n\"", rtsp_auth_none, "", "", "", 0, 0},
      {"missing comma", "Digest realm=\"r\" nonce=\"n\"", rtsp_auth_none, "", "", "", 0, 0},
      {"parameter given twice", "Digest realm=\"r\", nonce=\"a\", nonce=\"b\"", rtsp_auth_none, "", "", "", 0, 0},
      {"parameter before any scheme", "realm=\"r\", Digest nonce=\"n\"", rtsp_auth_none, "", "", "", 0, 0},
      {"no blank after the scheme", "Digest\"r\"", rtsp_auth_none, "", "", "", 0, 0},
      {"256-character nonce", "Digest realm=\"r\", nonce=\"" + n256 + "\"", rtsp_auth_none, "", "", "", 0, 0},
      {"256-character realm", "Basic realm=\"" + std::string(256, 'r') + "\"", rtsp_auth_none, "", "", "", 0, 0},
      {"256-character opaque", "Digest realm=\"r\", nonce=\"n\", opaque=\"" + std::string(256, 'o') + "\"",
       rtsp_auth_none, "", "", "", 0, 0},
      {"oversized qop", "Digest realm=\"r\", nonce=\"n\", qop=\"" + std::string(300, 'q') + "\"", rtsp_auth_none,
       "", "", "", 0, 0},
      {"a good challenge beside a malformed one", "Digest realm=\"r\", nonce=\"n\", Basic realm=\"b", rtsp_auth_none,
       "", "", "", 0, 0},
      {"stray character", "Digest realm=\"r\", nonce=\"n\"; x", rtsp_auth_none, "", "", "", 0, 0},
  };
  for (const auto& c : cases) {
    // Failures below report the case name.
    SCOPED_TRACE(c.name);
    // Nothing here clears out before the call, so the checks below rest on rtsp_challenge_pick
    // setting each compared field itself, refusals included.
    rtsp_challenge out;
    // The return value and out.scheme are checked separately, so the two have to agree.
    EXPECT_EQ(rtsp_challenge_pick(c.value.c_str(), &out), c.scheme);
    EXPECT_EQ(out.scheme, c.scheme);
    EXPECT_STREQ(out.realm, c.realm);
    EXPECT_STREQ(out.nonce, c.nonce);
    EXPECT_STREQ(out.opaque, c.opaque);
    EXPECT_EQ(out.qop_auth, c.qop_auth);
    EXPECT_EQ(out.stale, c.stale);
  }
}

}  // namespace
