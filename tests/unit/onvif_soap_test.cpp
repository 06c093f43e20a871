// SOAP requests: envelope layout, bounded appends, XML escaping and the
// WS-Security UsernameToken digest recomputed independently.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <openssl/sha.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "cloud/crypto/base64.h"
#include "sdk/onvif/onvif_ns.h"
#include "sdk/onvif/soap.h"
#include "sdk/onvif/xml_escape.h"

namespace {

// Sizes the output at the text length plus 4, which is always more than the decoded bytes need,
// then shrinks it to the count returned. A negative count from a failed decode gives an empty
// vector, so the 20-byte nonce check later catches a bad decode.
std::vector<unsigned char> b64_decode(const std::string& text) {
  std::vector<unsigned char> out(text.size() + 4);
  int n = base64_decode(out.data(), out.size(), text.data(), text.size());
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

// Reserves 4 characters for each started 3-byte group, plus a NUL, then cuts the string to the
// length base64_encode reports. For example, a 20-byte SHA-1 reserves 4*7+1 = 29 and keeps 28.
std::string b64(const unsigned char* data, size_t len) {
  std::string out(4 * ((len + 2) / 3) + 1, '\0');
  out.resize(base64_encode(&out[0], data, len));
  return out;
}

// Reads one text of the request with an XPath over the WS-Security names.
class Request {
public:
  // Parses with libxml2 options 0. On a parse failure doc_ stays null and no XPath context is
  // made, so the tests check ok() before calling text().
  explicit Request(const std::string& text) {
    doc_ = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, 0);
    if (!doc_) return;
    xp_ = xmlXPathNewContext(doc_);
    auto reg = [&](const char* p, const char* u) {
      xmlXPathRegisterNs(xp_, reinterpret_cast<const xmlChar*>(p),
                         reinterpret_cast<const xmlChar*>(u));
    };
    // These bindings are independent of the prefixes in the request. XPath compares namespace
    // URIs, so soap: still matches the header the builder writes with s:.
    reg("wsse", "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd");
    reg("wsu", "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd");
    reg("soap", "http://www.w3.org/2003/05/soap-envelope");
  }
  ~Request() {
    if (xp_) xmlXPathFreeContext(xp_);
    if (doc_) xmlFreeDoc(doc_);
  }
  bool ok() const { return doc_ != nullptr; }
  // Returns the content of the first node matched, or an empty string when nothing matches.
  // Through xmlNodeGetContent it also reads attribute values such as @Type.
  std::string text(const char* expr) const {
    xmlXPathObjectPtr r = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expr), xp_);
    std::string out;
    if (r && r->nodesetval && r->nodesetval->nodeNr > 0) {
      xmlChar* c = xmlNodeGetContent(r->nodesetval->nodeTab[0]);
      out = reinterpret_cast<const char*>(c);
      xmlFree(c);
    }
    xmlXPathFreeObject(r);
    return out;
  }

private:
  xmlDocPtr doc_ = nullptr;
  xmlXPathContextPtr xp_ = nullptr;
};

// Uses a buffer of SOAP_REQUEST_SIZE. A negative count from the builder (overflow or an unknown
// prefix) becomes an empty string, so tests can assert that a build succeeded.
std::string build(const char* prefixes, bool secure, const char* user, const char* password,
                  const char* body) {
  std::vector<char> text(SOAP_REQUEST_SIZE);
  int n = soap_build_request(text.data(), text.size(), prefixes, secure, user, password, body);
  return n < 0 ? std::string() : std::string(text.data(), static_cast<size_t>(n));
}

TEST(OnvifSoap, UnsignedEnvelopeIsLaidOutInOrder) {
  // Without security there is no Header element. Each space-separated prefix becomes one xmlns
  // attribute, in the given order and with a trailing space, and the body is copied verbatim.
  std::string soap = build("soap tds", false, "u", "p", "<tds:GetServiceCapabilities />");
  std::string expected =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" >\r\n"
      "<soap:Body>\r\n<tds:GetServiceCapabilities /></soap:Body>\r\n</soap:Envelope>";
  EXPECT_EQ(soap, expected);
  EXPECT_TRUE(Request(soap).ok());
}

TEST(OnvifSoap, SignedEnvelopeCarriesAVerifiableDigest) {
  // The password holds &, < and > because it is only hashed, never written into the XML. The
  // recomputed digest below uses it raw.
  const char* password = "s3cret&<pw>";
  std::string soap = build("soap tds tptz tt", true, "admin", password, "<tptz:GetNodes/>");
  ASSERT_FALSE(soap.empty());
  EXPECT_NE(soap.find("<s:Header  xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
                      "<wsse:Security "),
            std::string::npos);
  EXPECT_NE(soap.find("</wsse:Security></s:Header><soap:Body>"), std::string::npos);
  Request req(soap);
  ASSERT_TRUE(req.ok());
  EXPECT_EQ(req.text("//wsse:Username"), "admin");
  std::string created = req.text("//wsu:Created");
  std::string nonce_b64 = req.text("//wsse:Nonce");
  std::string digest_b64 = req.text("//wsse:Password");
  EXPECT_EQ(req.text("//wsse:Password/@Type"),
            "http://docs.oasis-open.org/wss/2004/01/"
            "oasis-200401-wss-username-token-profile-1.0#PasswordDigest");
  // Created is UTC text of the form shown in the next test, "2023-11-14T22:13:20Z": 20 characters
  // with T at index 10 and Z last.
  ASSERT_EQ(created.size(), 20u);
  EXPECT_EQ(created[10], 'T');
  EXPECT_EQ(created.back(), 'Z');

  // The digest input is the 20 raw nonce bytes, not their base64 text, followed by Created and the
  // password. It is then compared as base64(SHA1(...)).
  std::vector<unsigned char> nonce = b64_decode(nonce_b64);
  ASSERT_EQ(nonce.size(), 20u);
  std::string input(nonce.begin(), nonce.end());
  input += created;
  input += password;
  unsigned char sha[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), sha);
  EXPECT_EQ(digest_b64, b64(sha, sizeof(sha)));
}

// Two tokens made in the same second share the Created text and the first nonce word. Only the 16
// remaining nonce bytes, and so the digest, differ.
TEST(OnvifSoap, TokenOfOneSecondDiffersOnlyInNonce) {
  const time_t now = 1700000000;
  soap_username_token a, b;
  ASSERT_EQ(soap_make_username_token(now, "pw", &a), 0);
  ASSERT_EQ(soap_make_username_token(now, "pw", &b), 0);
  EXPECT_STREQ(a.created, "2023-11-14T22:13:20Z");
  EXPECT_STREQ(a.created, b.created);
  // The first word is the time, little-endian; the random words differ.
  const uint8_t time_le[4] = {0x00, 0xf1, 0x53, 0x65};
  EXPECT_EQ(std::memcmp(a.nonce, time_le, 4), 0);
  EXPECT_EQ(std::memcmp(b.nonce, time_le, 4), 0);
  EXPECT_NE(std::memcmp(a.nonce + 4, b.nonce + 4, 16), 0);
  EXPECT_STRNE(a.digest_b64, b.digest_b64);
}

TEST(OnvifSoap, UnconvertibleTimeGivesTheFixedCreatedText) {
  soap_username_token t;
  // A time too large to convert still succeeds (returns 0) and writes the fixed text below instead
  // of failing.
  ASSERT_EQ(soap_make_username_token(static_cast<time_t>(LLONG_MAX), "pw", &t), 0);
  EXPECT_STREQ(t.created, "1969-12-31T23:59:59Z");
}

TEST(OnvifSoap, KnownDigestVector) {
  // SHA-1 over nonce bytes "0123456789abcdefghij", "2023-01-01T00:00:00Z", "pass".
  const char* nonce = "0123456789abcdefghij";
  // 32 bytes hold the 28 base64 characters of a 20-byte SHA-1 plus the NUL.
  char out[32];
  ASSERT_EQ(soap_password_digest(reinterpret_cast<const uint8_t*>(nonce), 20,
                                 "2023-01-01T00:00:00Z", "pass", out, sizeof(out)),
            0);
  std::string input = std::string(nonce) + "2023-01-01T00:00:00Z" + "pass";
  unsigned char sha[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), sha);
  EXPECT_EQ(std::string(out), b64(sha, sizeof(sha)));
}

TEST(OnvifSoap, UserNameIsEscapedInTheToken) {
  // All four special characters in the user name are replaced by entities inside wsse:Username,
  // unlike the password, which only appears hashed.
  std::string soap = build("soap tds", true, "a<b&\"c'", "pw", "<x/>");
  EXPECT_NE(soap.find("<wsse:Username>a&lt;b&amp;&quot;c&apos;</wsse:Username>"),
            std::string::npos);
}

TEST(OnvifSoap, XmlEscapeTable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"plain", "plain"},
               {"<tag>", "&lt;tag&gt;"},
               {"a&b", "a&amp;b"},
               {"\"'", "&quot;&apos;"},
               {"", ""}};
  // The null case shows xml_escape yields an empty string rather than failing.
  for (const Case& c : cases) EXPECT_EQ(xml_escape(c.in), c.out) << c.in;
  EXPECT_EQ(xml_escape(nullptr), "");
}

TEST(OnvifSoap, AppendsAreBounded) {
  char text[16] = "0123456789";
  // The text holds 10 characters in 16 bytes. Appending 6 needs 17 bytes, so the call fails and
  // leaves the buffer unchanged, while 5 characters fill it exactly: 15 plus the NUL.
  EXPECT_EQ(soap_append(text, sizeof(text), "abcdef"), -1);  // needs 16 + NUL
  EXPECT_STREQ(text, "0123456789");
  EXPECT_EQ(soap_append(text, sizeof(text), "abcde"), 0);
  EXPECT_STREQ(text, "0123456789abcde");
  char unterminated[4] = {'x', 'x', 'x', 'x'};
  // A destination with no NUL within its size is refused, even for an empty append.
  EXPECT_EQ(soap_append(unterminated, sizeof(unterminated), ""), -1);

  std::vector<char> small(300);
  // 300 bytes cannot hold the signed envelope, a body as large as the whole buffer cannot fit, and
  // an unknown prefix fails, each with -1.
  EXPECT_EQ(soap_build_request(small.data(), small.size(), "soap tds", true, "u", "p", "<x/>"),
            -1);
  std::vector<char> big(SOAP_REQUEST_SIZE);
  std::string huge_body(SOAP_REQUEST_SIZE, 'x');
  EXPECT_EQ(soap_build_request(big.data(), big.size(), "soap", false, "", "", huge_body.c_str()),
            -1);
  EXPECT_EQ(soap_build_request(big.data(), big.size(), "soap nosuch", false, "", "", "<x/>"), -1);
}

TEST(OnvifSoap, NamespaceTableHasEveryPrefixOnce) {
  const onvif_namespace* rows = onvif_namespaces();
  for (int i = 0; i < ONVIF_NAMESPACE_COUNT; ++i) {
    ASSERT_NE(rows[i].uri, nullptr);
    EXPECT_EQ(std::strncmp(rows[i].uri, "http://", 7), 0) << rows[i].prefix;
    for (int j = i + 1; j < ONVIF_NAMESPACE_COUNT; ++j)
      EXPECT_STRNE(rows[i].prefix, rows[j].prefix);
  }
  EXPECT_STREQ(rows[0].prefix, "soap");
  EXPECT_STREQ(rows[ONVIF_NAMESPACE_COUNT - 1].prefix, "tnsn");
  EXPECT_STREQ(onvif_ns_uri("tptz"), "http://www.onvif.org/ver20/ptz/wsdl");
  EXPECT_EQ(onvif_ns_uri("nope"), nullptr);
  char text[128] = "";
  // The attribute ends with a space, which matches the layout the envelope builder produces.
  ASSERT_EQ(onvif_ns_append_attribute(text, sizeof(text), "tt"), 0);
  EXPECT_STREQ(text, "xmlns:tt=\"http://www.onvif.org/ver10/schema\" ");
}

}  // namespace
