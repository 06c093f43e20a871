// ProbeMatch answers -> the JSON text of event 500001.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/onvif/discovery_match.h"
#include "tests/support/hostile_xml.h"
#include "tests/support/test_env.h"

namespace {

// Equality lets whole address lists be compared in one EXPECT_EQ.
struct Addr {
  std::string ip;
  int port;
  bool operator==(const Addr& o) const { return ip == o.ip && port == o.port; }
};

// The device read back from its JSON text, with the members in their order.
struct Device {
  // Set only after the whole shape checks out. An early return leaves it false, with whatever
  // fields were filled so far.
  bool valid = false;
  std::vector<std::string> members;
  bool has_hardware = false, has_name = false;
  std::string hardware, name;
  std::vector<Addr> addrs;
};

// The text must be an object whose only member is "Device", itself an object. "hardware" and
// "name" are optional but must be strings when present. "Addr" must be an array of objects, each
// with a string ip and a numeric port.
Device Read(const std::string& json) {
  Device d;
  std::unique_ptr<cJSON, void (*)(cJSON*)> root(cJSON_Parse(json.c_str()), cJSON_Delete);
  if (!root || !cJSON_IsObject(root.get())) return d;
  const cJSON* device = cJSON_GetObjectItemCaseSensitive(root.get(), "Device");
  // root->child == device makes "Device" the first member, and having no next sibling makes it the
  // last, so it is the only one.
  if (!cJSON_IsObject(device) || root->child != device || device->next) return d;
  // Member names are kept in order so tests can check the order in which the JSON was written.
  for (const cJSON* m = device->child; m; m = m->next) d.members.push_back(m->string);
  const cJSON* hardware = cJSON_GetObjectItemCaseSensitive(device, "hardware");
  const cJSON* name = cJSON_GetObjectItemCaseSensitive(device, "name");
  const cJSON* addr = cJSON_GetObjectItemCaseSensitive(device, "Addr");
  if ((hardware && !cJSON_IsString(hardware)) || (name && !cJSON_IsString(name)) ||
      !cJSON_IsArray(addr))
    return d;
  if (hardware) d.has_hardware = true, d.hardware = hardware->valuestring;
  if (name) d.has_name = true, d.name = name->valuestring;
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, addr) {
    const cJSON* ip = cJSON_GetObjectItemCaseSensitive(entry, "ip");
    const cJSON* port = cJSON_GetObjectItemCaseSensitive(entry, "port");
    // One malformed entry ends reading with valid still false.
    if (!cJSON_IsString(ip) || !cJSON_IsNumber(port)) return d;
    d.addrs.push_back({ip->valuestring, port->valueint});
  }
  d.valid = true;
  return d;
}

// A ProbeMatch in the shape cameras send, with the given scopes and XAddrs.
std::string Answer(const std::string& scopes, const std::string& xaddrs) {
  // Scopes and XAddrs are spliced in raw, so tests can pass escapes and odd URLs unchanged.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:w=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><e:Body><w:ProbeMatches>"
         "<w:ProbeMatch><w:Types>NetworkVideoTransmitter</w:Types><w:Scopes>" +
         scopes + "</w:Scopes><w:XAddrs>" + xaddrs +
         "</w:XAddrs></w:ProbeMatch></w:ProbeMatches></e:Body></e:Envelope>";
}

// Fails the test unless the call returns 0 and its text reads back as a valid device. json_out
// hands out the raw text for checks on format and size.
Device Parse(const std::string& answer, const char* source, std::string* json_out = nullptr) {
  std::string json;
  EXPECT_EQ(wsd_probe_match_json(answer.data(), static_cast<int>(answer.size()), source, &json), 0);
  if (json_out) *json_out = json;
  Device d = Read(json);
  EXPECT_TRUE(d.valid) << json;
  return d;
}

using zrtest::ReadFile;

// ---- recorded answers ----

struct RecordedCase {
  const char* device;
  const char* source;
  const char* hardware;
  const char* name;
  std::vector<Addr> addrs;
};

TEST(DiscoveryMatch, RecordedAnswers) {
  ZR_FIXTURES_OR_SKIP(dir, "");
  // The same recorded answer read with two different sources yields only the address that matches
  // each source, so the source filters Addr.
  const RecordedCase cases[] = {
      // An IPv6 address is never reported.
      {"2bad-dvc-dcn-bf5365", "192.0.2.14", "DCN-BF5365", "REDACTED7", {{"192.0.2.14", 80}}},
      // A placeholder address names no host.
      {"agsh-mockup", "192.0.2.20", "HD_PREDATOR", "PREDATOR", {}},
      // Scopes spread over indented lines; no port in the address.
      {"kotlin-amcrest-ip5m", "192.168.0.205", "IP5M-B1186E", "Amcrest", {{"192.168.0.205", 80}}},
      // %20 in the name; https and another interface's addresses are left out.
      {"kotlin-axis-m2025le", "192.168.0.209", "M2025-LE", "AXIS M2025-LE",
       {{"192.168.0.209", 80}}},
      {"kotlin-axis-m2025le", "169.254.251.249", "M2025-LE", "AXIS M2025-LE",
       {{"169.254.251.249", 80}}},
  };
  for (const RecordedCase& c : cases) {
    SCOPED_TRACE(c.device);
    const std::string answer = ReadFile(dir + "/onvif/ProbeMatch." + c.device + ".xml");
    ASSERT_FALSE(answer.empty());
    const Device d = Parse(answer, c.source);
    EXPECT_EQ(d.hardware, c.hardware);
    EXPECT_EQ(d.name, c.name);
    EXPECT_EQ(d.addrs, c.addrs);
    EXPECT_EQ(d.members, (std::vector<std::string>{"hardware", "name", "Addr"}));
  }
}

// ---- crafted answers ----

TEST(DiscoveryMatch, AddressesOfTheSourceOnlyWithTheirPorts) {
  // Only hosts equal to the source are kept, and each entry is judged on its own. The port follows
  // ":", or is 80 when absent, and an empty port gives 0. 65535 is the highest port kept. 65536,
  // an overflow, IPv6, https and stubs each drop their entry.
  const struct {
    const char* xaddrs;
    std::vector<Addr> addrs;
  } cases[] = {
      {"http://10.1.2.3:8080/onvif/device_service http://10.9.9.9:80/onvif/device_service",
       {{"10.1.2.3", 8080}}},
      // No ":" gives 80, also after an address that named a port.
      {"http://10.1.2.3:8080/a http://10.1.2.3/b", {{"10.1.2.3", 8080}, {"10.1.2.3", 80}}},
      // No "/" after the host.
      {"http://10.1.2.3", {{"10.1.2.3", 80}}},
      {"http://10.1.2.3:81", {{"10.1.2.3", 81}}},
      // The host must equal the source exactly.
      {"http://10.1.2.30/a http://10.1.2.3.example/a http://x10.1.2.3/a", {}},
      // IPv6 literals, https, too short, a port that is no port.
      {"http://[fe80::1]:80/a https://10.1.2.3/a http:// http:/ "
       "http://10.1.2.3:99999999999999999999/a http://10.1.2.3:65536/a",
       {}},
      {"http://10.1.2.3:/a http://10.1.2.3:65535/a", {{"10.1.2.3", 0}, {"10.1.2.3", 65535}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xaddrs);
    EXPECT_EQ(Parse(Answer("", c.xaddrs), "10.1.2.3").addrs, c.addrs);
  }
}

// Scope texts after ".../name/" and ".../hardware/" are percent-decoded, with '+' as a space. A
// decoded zero byte ends the text there, so "x%00y" gives "x". A byte that is not UTF-8 is
// replaced by the bytes shown, so the JSON stays valid.
TEST(DiscoveryMatch, HardwareAndNameFromTheScopes) {
  const struct {
    const char* scopes;
    bool has_hardware;
    const char* hardware;
    bool has_name;
    const char* name;
  } cases[] = {
      {"onvif://www.onvif.org/name/My%20Cam+One onvif://www.onvif.org/hardware/HW-1", true, "HW-1",
       true, "My Cam One"},
      // The last matching scope wins.
      {"onvif://www.onvif.org/name/a onvif://www.onvif.org/name/b", false, "", true, "b"},
      // Empty texts are left out; other scopes give nothing.
      {"onvif://www.onvif.org/name/ onvif://www.onvif.org/location/x onvif://www.onvif.org/type/y",
       false, "", false, ""},
      {"", false, "", false, ""},
      // Non-UTF-8 bytes and a decoded zero byte keep the text valid.
      {"onvif://www.onvif.org/name/a%FFb onvif://www.onvif.org/hardware/x%00y", true, "x", true,
       "a\xEF\xBF\xBD" "b"},
      {"onvif://www.onvif.org/name/%C3%A9t%C3%A9", false, "", true, "\xC3\xA9t\xC3\xA9"},
      // Quotes, backslashes and control characters are escaped, not cut.
      {"onvif://www.onvif.org/name/%22q%5C%0A%09", false, "", true, "\"q\\\n\t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scopes);
    const Device d = Parse(Answer(c.scopes, "http://10.1.2.3/"), "10.1.2.3");
    EXPECT_EQ(d.has_hardware, c.has_hardware);
    EXPECT_EQ(d.hardware, c.hardware);
    EXPECT_EQ(d.has_name, c.has_name);
    EXPECT_EQ(d.name, c.name);
    EXPECT_EQ(d.addrs, (std::vector<Addr>{{"10.1.2.3", 80}}));
  }
}

// Long fields are not cut. The 5000 'n's come through, and the 3000 'h's keep "%20end" decoded to
// " end". The 200 addresses carry ports 1000 to 1199. The 300-digit host does not match the source
// and is dropped.
TEST(DiscoveryMatch, HugeFieldsComeWholeInValidJson) {
  const std::string name(5000, 'n');
  const std::string hardware = std::string(3000, 'h') + "%20end";
  std::string xaddrs;
  for (int i = 0; i < 200; ++i) xaddrs += "http://10.1.2.3:" + std::to_string(1000 + i) + "/x ";
  xaddrs += "http://" + std::string(300, '9') + "/long-host";
  std::string json;
  const Device d = Parse(Answer("onvif://www.onvif.org/name/" + name +
                                    " onvif://www.onvif.org/hardware/" + hardware,
                                xaddrs),
                         "10.1.2.3", &json);
  EXPECT_EQ(d.name, name);
  EXPECT_EQ(d.hardware, std::string(3000, 'h') + " end");
  ASSERT_EQ(d.addrs.size(), 200u);
  EXPECT_EQ(d.addrs.back(), (Addr{"10.1.2.3", 1199}));
  // The JSON passes 8000 bytes, since the two fields alone hold 5000 + 3004 characters.
  EXPECT_GT(json.size(), 8000u);
}

// Well-formed XML without any ProbeMatch still yields a device, whose only member is "Addr" with
// an empty array.
TEST(DiscoveryMatch, WithoutScopesOrAddressesStillADevice) {
  const std::string answer =
      "<?xml version=\"1.0\"?><Envelope><Body>nothing here</Body></Envelope>";
  std::string json;
  const Device d = Parse(answer, "10.1.2.3", &json);
  EXPECT_EQ(d.members, std::vector<std::string>{"Addr"});
  EXPECT_TRUE(d.addrs.empty());
  // The formatted print.
  EXPECT_EQ(json, "{\n\t\"Device\":\t{\n\t\t\"Addr\":\t[]\n\t}\n}");
}

// Binary bytes, plain text, a bare declaration, mismatched tags, a DOCTYPE with an external entity
// and 2000 '<' are all refused. json keeps "untouched", so nothing is written on failure.
TEST(DiscoveryMatch, NotXmlGivesNothing) {
  const std::vector<std::string> cases = {
      std::string("\x00\x01\x02garbage", 10),
      "not xml at all",
      "<?xml version=\"1.0\"?>",
      "<a><b></a>",
      "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><x>&e;",
      std::string(2000, '<'),
  };
  for (const std::string& answer : cases) {
    std::string json = "untouched";
    EXPECT_EQ(wsd_probe_match_json(answer.data(), static_cast<int>(answer.size()), "10.1.2.3",
                                   &json),
              -1);
    EXPECT_EQ(json, "untouched");
  }
  std::string json;
  // A zero or negative length and null data are refused as well.
  EXPECT_EQ(wsd_probe_match_json("<a/>", 0, "10.1.2.3", &json), -1);
  EXPECT_EQ(wsd_probe_match_json("<a/>", -4, "10.1.2.3", &json), -1);
  EXPECT_EQ(wsd_probe_match_json(nullptr, 4, "10.1.2.3", &json), -1);
}

TEST(DiscoveryMatch, LengthBoundsTheAnswer) {
  // Only the first `length` bytes are the answer: what follows is never read.
  const std::string answer = Answer("onvif://www.onvif.org/name/cam", "http://10.1.2.3/");
  // Sized exactly, so a read past the length would run off the allocation.
  std::unique_ptr<char[]> exact(new char[answer.size()]);
  std::memcpy(exact.get(), answer.data(), answer.size());  // no terminating zero
  std::string json;
  ASSERT_EQ(wsd_probe_match_json(exact.get(), static_cast<int>(answer.size()), "10.1.2.3", &json),
            0);
  EXPECT_EQ(Read(json).name, "cam");
  // Dropping the last 20 bytes cuts off closing tags, and the shortened document is refused.
  EXPECT_EQ(wsd_probe_match_json(exact.get(), static_cast<int>(answer.size()) - 20, "10.1.2.3",
                                 &json),
            -1);
}

// ---- the event ----

struct Event {
  void* user;
  ZRHandle handle;
  int code, status, param, length;
  std::string data;
};

// Matches the event callback's signature, with user carrying the vector. data is copied up to its
// first zero byte, so comparing length with data.size() checks that length counts the text without
// its terminator.
void Record(void* user, ZRHandle handle, int code, int status, int param, const void* data,
            int length) {
  auto* events = static_cast<std::vector<Event>*>(user);
  events->push_back({user, handle, code, status, param, length,
                     data ? std::string(static_cast<const char*>(data)) : std::string()});
}

// One answer gives exactly one event: code 500001, with handle, status and param 0 and the JSON
// text as data.
TEST(DiscoveryMatch, EachParsedAnswerIsOneEvent) {
  std::vector<Event> events;
  const std::string answer = Answer("onvif://www.onvif.org/name/cam", "http://10.1.2.3:81/");
  wsd_parse_probe_match(Record, &events, answer.data(), static_cast<int>(answer.size()),
                        "10.1.2.3");
  ASSERT_EQ(events.size(), 1u);
  const Event& e = events[0];
  EXPECT_EQ(e.user, &events);
  EXPECT_EQ(e.handle, 0);
  EXPECT_EQ(e.code, 500001);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.param, 0);
  EXPECT_EQ(e.length, static_cast<int>(e.data.size()));
  EXPECT_EQ(Read(e.data).addrs, (std::vector<Addr>{{"10.1.2.3", 81}}));

  // Not XML, no length, no callback: nothing.
  wsd_parse_probe_match(Record, &events, "garbage", 7, "10.1.2.3");
  wsd_parse_probe_match(Record, &events, answer.data(), 0, "10.1.2.3");
  wsd_parse_probe_match(nullptr, &events, answer.data(), static_cast<int>(answer.size()),
                        "10.1.2.3");
  EXPECT_EQ(events.size(), 1u);
}

// A ProbeMatch that declares entities is no SOAP answer: ignored before any
// field is read, whatever expanding it would cost.
TEST(DiscoveryMatch, EntityAttacksAreIgnored) {
  const std::string scopes_open =
      "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:w=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><e:Body><w:ProbeMatches>"
      "<w:ProbeMatch><w:Scopes>onvif://www.onvif.org/name/";
  const std::string scopes_close =
      "</w:Scopes><w:XAddrs>http://10.1.2.3/onvif/device_service</w:XAddrs></w:ProbeMatch>"
      "</w:ProbeMatches></e:Body></e:Envelope>";
  for (zrtest::EntityAttack attack :
       {zrtest::EntityAttack::kQuadratic, zrtest::EntityAttack::kBillionLaughs,
        zrtest::EntityAttack::kExternal}) {
    SCOPED_TRACE(zrtest::EntityAttackName(attack));
    // The attack is placed inside the name scope of a real ProbeMatch, and no event may arrive for
    // any of the three attacks.
    const std::string answer =
        zrtest::WithEntityAttack(attack, scopes_open, scopes_close, {40, 6000});
    ASSERT_LT(answer.size(), 61440u);  // fits the receive buffer of one datagram
    std::vector<Event> events;
    wsd_parse_probe_match(Record, &events, answer.data(), static_cast<int>(answer.size()),
                          "10.1.2.3");
    EXPECT_TRUE(events.empty());
  }
}

// ---- percent-decoding ----

TEST(DiscoveryUrlDecode, Cases) {
  // Escapes take hex digits in either case, and '+' becomes a space. An escape that is cut short
  // or not hex stays as it is. "%%41" keeps the first '%' and decodes the rest. "%00" is decoded
  // into the text and counted.
  const struct {
    std::string in, out;
  } cases[] = {
      {"a%20b", "a b"},
      {"a+b", "a b"},
      {"%41%42c", "ABc"},
      {"%4a%4A", "JJ"},
      {"100%", "100%"},
      {"x%4", "x%4"},
      {"%zz%2", "%zz%2"},
      {"%%41", "%A"},
      {"%2B", "+"},
      {"", ""},
      {"plain", "plain"},
      {std::string("a%00b"), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string text = c.in;
    // url_decode rewrites the text in place and returns the new length.
    const size_t n = url_decode(&text[0], text.size());
    EXPECT_EQ(text.substr(0, n), c.out);
    // When decoding shortened the text, as "a%20b" does to 3 bytes, a zero byte must follow the
    // result inside the buffer.
    if (n < c.in.size()) {
      EXPECT_EQ(text[n], '\0');
    }
  }
}

TEST(DiscoveryUrlDecode, NeverReadsPastTheLength) {
  // Unterminated buffers of exactly `length` bytes (the sanitizer build sees
  // any read past them); the bytes that follow in a longer text are not used.
  for (const std::string in : {"ab%", "ab%4", "%"}) {
    std::unique_ptr<char[]> buffer(new char[in.size()]);
    std::memcpy(buffer.get(), in.data(), in.size());
    // "ab%", "ab%4" and "%" end in an incomplete escape and come back unchanged at full length.
    EXPECT_EQ(url_decode(buffer.get(), in.size()), in.size());
    EXPECT_EQ(std::string(buffer.get(), in.size()), in);
  }
  char text[] = "ab%41";
  // With length 4 only "ab%4" is seen, which is an incomplete escape, so "%41" is not decoded and
  // the fifth byte is left alone.
  EXPECT_EQ(url_decode(text, 4), 4u);
  EXPECT_STREQ(text, "ab%41");
  // Null text gives length 0.
  EXPECT_EQ(url_decode(nullptr, 5), 0u);
}

}  // namespace
