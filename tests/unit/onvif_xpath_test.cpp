// XPath helpers, reply parsing and durations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdk/onvif/xpath.h"
#include "tests/support/trace_capture.h"

namespace {

// The reply uses env: and t: rather than the helpers' prefixes. The first Item has one child for
// each typed read: Big exceeds int32 and Long has 20 characters for truncation. The second Item
// has only its token.
const char kDoc[] =
    "<?xml version=\"1.0\"?>\n"
    "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"\n"
    "    xmlns:t=\"http://www.onvif.org/ver10/schema\">\n"
    "  <env:Body>\n"
    "    <t:Item token=\"first\"><t:Count>42</t:Count><t:On>true</t:On><t:Off>false</t:Off>"
    "<t:Ratio>0.25</t:Ratio><t:Long>0123456789abcdefghij</t:Long><t:Big>99999999999</t:Big></t:Item>\n"
    "    <t:Item token=\"second\"/>\n"
    "  </env:Body>\n"
    "</env:Envelope>\n";

class OnvifXpath : public ::testing::Test {
protected:
  // Each test parses the reply fresh, and a parse failure stops the test before it runs.
  void SetUp() override { ASSERT_EQ(reply_.parse(kDoc, sizeof(kDoc) - 1), 0); }
  xmlXPathContextPtr x() { return reply_.xpath(); }
  XmlReply reply_;
};

TEST_F(OnvifXpath, PrefixesAreMatchedByNamespaceNotByName) {
  // The document says env: and t:, the helpers ask for soap: and tt:.
  xmlXPathObjectPtr items = xpath_eval(x(), "//soap:Body/tt:Item");
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(xpath_node_count(items), 2);
  char token[16];
  // Index 1 is the second Item, and "@token" is evaluated relative to that node rather than to the
  // document.
  EXPECT_EQ(xpath_node_copy_string(xpath_node_at(items, 1), x(), "@token", token, sizeof(token)),
            0);
  EXPECT_STREQ(token, "second");
  xmlXPathFreeObject(items);
}

TEST_F(OnvifXpath, TypedReads) {
  // The outputs start at sentinel values so a read that did not write would show.
  int count = -5;
  uint8_t on = 9, off = 9;
  float ratio = -1;
  double ratio_d = -1;
  EXPECT_EQ(xpath_int(x(), "//tt:Count", &count), 0);
  EXPECT_EQ(count, 42);
  EXPECT_EQ(xpath_bool(x(), "//tt:On", &on), 0);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(xpath_bool(x(), "//tt:Off", &off), 0);
  EXPECT_EQ(off, 0);
  EXPECT_EQ(xpath_float(x(), "//tt:Ratio", &ratio), 0);
  EXPECT_FLOAT_EQ(ratio, 0.25f);
  // With a null node the expression is evaluated against the whole document.
  EXPECT_EQ(xpath_node_double(nullptr, x(), "//tt:Ratio", &ratio_d), 0);
  EXPECT_DOUBLE_EQ(ratio_d, 0.25);
  // 99999999999 does not fit an int and comes back as INT32_MAX.
  EXPECT_EQ(xpath_int(x(), "//tt:Big", &count), 0);  // clamped, not undefined
  EXPECT_EQ(count, INT32_MAX);
}

TEST_F(OnvifXpath, MissingNodesGiveDefaultsAndPrintNoResult) {
  int count = 7;
  uint8_t flag = 7;
  float f = 7;
  char text[8];
  std::memset(text, 'x', sizeof(text));
  zrtest::TraceCapture trace;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Each missing node gives -1 and zeroes its output, for the string across all 8 bytes. The five
  // calls give five "No result" trace lines.
  EXPECT_EQ(xpath_int(x(), "//tt:Nothing", &count), -1);
  EXPECT_EQ(xpath_bool(x(), "//tt:Nothing", &flag), -1);
  EXPECT_EQ(xpath_float(x(), "//tt:Nothing", &f), -1);
  EXPECT_EQ(xpath_copy_string(x(), "//tt:Nothing", text, sizeof(text)), -1);
  EXPECT_EQ(xpath_string(x(), "//tt:Nothing"), nullptr);
  // Through the library's debug output, one whole line each; nothing on the
  // application's standard output or error.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(count, 0);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(f, 0.0f);
  for (char c : text) EXPECT_EQ(c, '\0');
  EXPECT_EQ(trace.lines(), std::vector<std::string>(5, "No result"));
}

TEST_F(OnvifXpath, FailedEvaluationIsReported) {
  zrtest::TraceCapture trace;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // A malformed expression and an unregistered prefix both fail evaluation. xpath_eval returns
  // null, node_exists returns 0, and each adds one trace line.
  EXPECT_EQ(xpath_eval(x(), "//tt:[broken"), nullptr);
  EXPECT_EQ(xpath_node_exists(nullptr, x(), "//nosuchprefix:Item"), 0);
  // The XML library's own complaint is not printed either.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(trace.lines(), std::vector<std::string>(2, "Error in xmlXPathEvalExpression"));
}

TEST_F(OnvifXpath, ExistsAnswersForAnyResultHasNodesOnlyForNodes) {
  // exists only needs the evaluation to succeed, even with an empty node set, while has_nodes
  // needs at least one node.
  EXPECT_EQ(xpath_node_exists(nullptr, x(), "//tt:Nothing"), 1);
  EXPECT_EQ(xpath_node_has_nodes(nullptr, x(), "//tt:Nothing"), 0);
  EXPECT_EQ(xpath_node_has_nodes(nullptr, x(), "//tt:Item/@token"), 1);
}

TEST_F(OnvifXpath, LongTextIsCutToTheDestination) {
  char dst[9];
  dst[8] = 'Z';
  char guard = 'G';
  // A size of 8 copies 7 characters plus the NUL, and dst[8] beyond the given size stays
  // untouched.
  EXPECT_EQ(xpath_copy_string(x(), "//tt:Long", dst, 8), 0);
  EXPECT_STREQ(dst, "0123456");
  EXPECT_EQ(dst[8], 'Z');
  EXPECT_EQ(guard, 'G');
}

TEST(OnvifXmlReply, BadDocumentsAreRefused) {
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"empty", ""},
      {"not xml", "HTTP/1.1 200 OK"},
      {"truncated", "<?xml version=\"1.0\"?><a><b>text</b"},
      {"mismatched", "<a><b></a></b>"},
      {"only a declaration", "<?xml version=\"1.0\"?>"},
      // SOAP has no document type declaration: any is refused whole.
      {"external entity", "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>"},
  };
  for (const Case& c : cases) {
    XmlReply reply;
    // Every case, including any document type declaration, gives -1.
    EXPECT_EQ(reply.parse(c.body.data(), c.body.size()), -1) << c.name;
  }
}

TEST(OnvifDuration, ToSeconds) {
  struct Case {
    const char* text;
    int seconds;
  } cases[] = {
      {"PT5S", 5},          {"PT1M30S", 90},   {"PT2H", 7200},    {"P1DT1H", 90000},
      {"P1M", -1},          {"PT1.5S", 1},     {"", -1},          {"T5S", -1},
      {"P1MT0S", 2592000},  {"P1YT0S", 31536000}, {"PT0S", 0},    {"PT1H1M1S", 3661},
      {"PT1234567890123456789012345S", INT32_MAX},
  };
  zrtest::TraceCapture trace;
  // Days are 86400 s, months 30 days (P1MT0S = 2592000) and years 365 days (31536000). Without a T
  // part (P1M) or a leading P (T5S) the result is -1. Fractions are dropped (PT1.5S gives 1), and
  // an oversized value clamps to INT32_MAX.
  for (const Case& c : cases) EXPECT_EQ(duration_to_seconds(c.text), c.seconds) << c.text;
  // Each duration's components as one line of the debug output.
  EXPECT_TRUE(trace.Has("m:1 s:30 "));
  EXPECT_TRUE(trace.Has("D:1 H:1 "));
  EXPECT_TRUE(trace.Has("s:0 "));
  EXPECT_EQ(duration_to_seconds(nullptr), -1);
}

TEST(OnvifDuration, FromSeconds) {
  char buffer[16];
  EXPECT_EQ(seconds_to_duration(3, buffer, sizeof(buffer)), 0);
  EXPECT_STREQ(buffer, "PT3S");
  char tiny[4];
  // 30 seconds gives "PT30S", which needs 6 bytes, so a 4-byte buffer fails with -1.
  EXPECT_EQ(seconds_to_duration(30, tiny, sizeof(tiny)), -1);
}

}  // namespace
