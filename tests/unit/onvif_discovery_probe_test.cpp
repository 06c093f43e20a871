// The Probe a device search multicasts.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <string>
#include <vector>

#include "sdk/onvif/discovery_probe.h"

namespace {

// Checks the WS-Discovery Probe that wsd_build_probe_nvt writes into a caller's buffer: first as
// exact text, then as parsed XML, then for a fresh MessageID on each call, and last for how it
// fails on short or null buffers. BuildProbe is the shared way to get a probe. MessageUuid pulls
// the UUID out of the text so the expected header can be rebuilt around it. Select reads single
// nodes through an XPath context whose prefixes the parsing test registers itself.
const char* kWsa = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
const char* kDiscovery = "http://schemas.xmlsoap.org/ws/2005/04/discovery";

std::string BuildProbe() {
  // The 'x' fill means the strlen check below passes only if the builder put a NUL right after the
  // returned length.
  std::vector<char> buffer(WSD_BUFFER_SIZE, 'x');
  const int length = wsd_build_probe_nvt(buffer.data(), buffer.size());
  EXPECT_GT(length, 0);
  // On failure an empty string comes back, so callers stop on their own checks instead of reading
  // a failed buffer.
  if (length <= 0) return {};
  EXPECT_EQ(static_cast<size_t>(length), std::string(buffer.data()).size());
  return std::string(buffer.data(), static_cast<size_t>(length));
}

// The MessageID's UUID text ("" when the Probe holds none).
std::string MessageUuid(const std::string& probe) {
  // The first `">uuid:` closes the MessageID's xmlns attribute, so the 36 characters after it are
  // the UUID; a probe too short to hold them reads as "".
  const std::string open = "\">uuid:";
  const size_t at = probe.find(open);
  if (at == std::string::npos || probe.size() < at + open.size() + 36) return "";
  const std::string uuid = probe.substr(at + open.size(), 36);
  for (size_t i = 0; i < uuid.size(); ++i) {
    // Dashes must sit at 8, 13, 18 and 23, and every other character must be a lowercase hex
    // digit; a single uppercase digit makes the whole result "".
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = uuid[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "";
  }
  return uuid;
}

// The text of the one node an expression selects ("" and a failure otherwise).
std::string Select(xmlXPathContextPtr ctx, const char* expr) {
  xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST expr, ctx);
  std::string text;
  // A missing, empty or multi-node result counts as a failure and yields "", so one bad expression
  // does not stop the other checks.
  if (!result || !result->nodesetval || result->nodesetval->nodeNr != 1) {
    ADD_FAILURE() << "expected one node for " << expr;
  } else {
    xmlChar* content = xmlNodeGetContent(result->nodesetval->nodeTab[0]);
    text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
  }
  xmlXPathFreeObject(result);
  return text;
}

TEST(DiscoveryProbe, IsTheNvtProbeWithItsAddressingHeader) {
  const std::string probe = BuildProbe();
  ASSERT_FALSE(probe.empty());

  // The prefix is compared byte for byte, including the CRLF line ends and the space before ">".
  const std::string start =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\" >\r\n<soap:Header>";
  EXPECT_EQ(probe.substr(0, start.size()), start);
  const std::string body =
      "</soap:Header><soap:Body>\r\n"
      "<Probe xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\">\r\n"
      "<Types>dn:NetworkVideoTransmitter</Types>\r\n<Scopes />\r\n</Probe>\r\n"
      "</soap:Body>\r\n</soap:Envelope>";
  ASSERT_GE(probe.size(), body.size());
  EXPECT_EQ(probe.substr(probe.size() - body.size()), body);

  // Each header element declares wsa itself, with no white space between them.
  const std::string uuid = MessageUuid(probe);
  ASSERT_FALSE(uuid.empty()) << probe;
  // The header is rebuilt with the UUID just read, so every part except the random one is pinned.
  const std::string header =
      "<soap:Header><wsa:MessageID xmlns:wsa=\"" + std::string(kWsa) + "\">uuid:" + uuid +
      "</wsa:MessageID>"
      "<wsa:To xmlns:wsa=\"" + kWsa + "\">urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To>"
      "<wsa:Action xmlns:wsa=\"" + kWsa + "\">" + kDiscovery + "/Probe</wsa:Action></soap:Header>";
  EXPECT_NE(probe.find(header), std::string::npos) << probe;
}

TEST(DiscoveryProbe, ParsesAsXmlWithTheDiscoveryNamespaces) {
  const std::string probe = BuildProbe();
  // XML_PARSE_NONET keeps the parser from fetching anything over the network while reading the
  // probe.
  xmlDocPtr doc = xmlReadMemory(probe.data(), static_cast<int>(probe.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  ASSERT_NE(doc, nullptr);
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
  // The prefixes s, a and d differ from those in the probe, so the lookups match on namespace URIs
  // alone.
  xmlXPathRegisterNs(ctx, BAD_CAST "s", BAD_CAST "http://www.w3.org/2003/05/soap-envelope");
  xmlXPathRegisterNs(ctx, BAD_CAST "a", BAD_CAST kWsa);
  xmlXPathRegisterNs(ctx, BAD_CAST "d", BAD_CAST kDiscovery);
  EXPECT_EQ(Select(ctx, "/s:Envelope/s:Header/a:To"), "urn:schemas-xmlsoap-org:ws:2005:04:discovery");
  EXPECT_EQ(Select(ctx, "/s:Envelope/s:Header/a:Action"), std::string(kDiscovery) + "/Probe");
  EXPECT_EQ(Select(ctx, "/s:Envelope/s:Body/d:Probe/d:Types"), "dn:NetworkVideoTransmitter");
  // Scopes is written as an empty element, so its content reads as "".
  EXPECT_EQ(Select(ctx, "/s:Envelope/s:Body/d:Probe/d:Scopes"), "");
  // The dn prefix of the type resolves where the type is written.
  xmlXPathObjectPtr types = xmlXPathEvalExpression(BAD_CAST "//d:Types", ctx);
  ASSERT_TRUE(types && types->nodesetval && types->nodesetval->nodeNr == 1);
  // xmlSearchNs walks up from the Types node to the Envelope, where dn is declared.
  xmlNsPtr dn = xmlSearchNs(doc, types->nodesetval->nodeTab[0], BAD_CAST "dn");
  ASSERT_NE(dn, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(dn->href), "http://www.onvif.org/ver10/network/wsdl");
  xmlXPathFreeObject(types);
  xmlXPathFreeContext(ctx);
  xmlFreeDoc(doc);
}

TEST(DiscoveryProbe, EveryProbeHasItsOwnMessageId) {
  const std::string a = MessageUuid(BuildProbe()), b = MessageUuid(BuildProbe());
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
}

TEST(DiscoveryProbe, TooSmallABufferFailsAndIsLeftEmpty) {
  // The +1 is the terminating NUL, which the builder needs room for beyond the text.
  const size_t needed = BuildProbe().size() + 1;
  std::vector<char> buffer(needed - 1, 'x');
  EXPECT_EQ(wsd_build_probe_nvt(buffer.data(), buffer.size()), -1);
  // A failed build still leaves an empty string in the buffer.
  EXPECT_EQ(buffer[0], '\0');
  std::vector<char> exact(needed, 'x');
  EXPECT_EQ(wsd_build_probe_nvt(exact.data(), exact.size()), static_cast<int>(needed - 1));
  EXPECT_EQ(wsd_build_probe_nvt(nullptr, 100), -1);

  // The header alone does not fit into a short text: it stays as it was.
  char text[64] = "abc";
  EXPECT_EQ(soap_append_probe_header(text, sizeof text), -1);
  EXPECT_STREQ(text, "abc");
}

}  // namespace
