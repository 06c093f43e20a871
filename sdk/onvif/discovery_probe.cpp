// The Probe message a search multicasts from every local address.
#include "sdk/onvif/discovery_probe.h"

#include <cstdio>
#include <cstring>

#include "sdk/onvif/onvif_ns.h"
#include "sdk/onvif/soap.h"
#include "sdk/runtime/uuid.h"

namespace {
// The fixed wsa:To value of every Probe header, while the Action is built from the "d" namespace
// URI instead.
constexpr const char* kDiscoveryTo = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";
}

// Each call generates a new uuid, so every Probe carries its own MessageID; -1 when no uuid can be
// made or the header would not fit WSD_HEADER_SIZE.
int soap_append_probe_header(char* text, size_t size) {
  char uuid[64] = {};
  if (uuid_string_generate(uuid, sizeof uuid) != 0) return -1;
  // Each element declares wsa itself: the envelope does not.
  const char* wsa = onvif_ns_uri("wsadis");
  const char* discovery = onvif_ns_uri("d");
  char header[WSD_HEADER_SIZE];
  const int n = std::snprintf(header, sizeof header,
                              "<soap:Header>"
                              "<wsa:MessageID xmlns:wsa=\"%s\">uuid:%s</wsa:MessageID>"
                              "<wsa:To xmlns:wsa=\"%s\">%s</wsa:To>"
                              "<wsa:Action xmlns:wsa=\"%s\">%s/Probe</wsa:Action>"
                              "</soap:Header>",
                              wsa, uuid, wsa, kDiscoveryTo, wsa, discovery);
  // A result at or above the buffer size means snprintf cut the header, and a cut header would
  // leave unclosed elements in the message, so nothing is appended then.
  if (n < 0 || static_cast<size_t>(n) >= sizeof header) return -1;
  return soap_append(text, size, header);
}

// The pieces go in this order because the Types value uses the dn prefix declared on the envelope,
// and the header must come before the body.
int wsd_build_probe_nvt(char* buffer, size_t size) {
  if (!buffer || size == 0) return -1;
  // The buffer starts as an empty text, so the appends that follow build the message from its
  // first byte.
  std::memset(buffer, 0, size);
  char probe_start[512];
  const int n = std::snprintf(probe_start, sizeof probe_start,
                              "<Probe xmlns:xsi=\"%s\" xmlns:xsd=\"%s\" xmlns=\"%s\">\r\n",
                              onvif_ns_uri("xsi"), onvif_ns_uri("xsd"), onvif_ns_uri("d"));
  if (n < 0 || static_cast<size_t>(n) >= sizeof probe_start) return -1;
  // The && chain stops at the first append that fails, so later pieces are never added after a
  // gap.
  const bool ok = soap_append_xml_decl(buffer, size) == 0 &&
                  soap_append(buffer, size, "<soap:Envelope ") == 0 &&
                  onvif_ns_append_attribute(buffer, size, "soap") == 0 &&
                  onvif_ns_append_attribute(buffer, size, "dn") == 0 &&
                  soap_append(buffer, size, ">\r\n") == 0 &&
                  soap_append_probe_header(buffer, size) == 0 &&
                  soap_append(buffer, size, "<soap:Body>\r\n") == 0 &&
                  soap_append(buffer, size, probe_start) == 0 &&
                  soap_append(buffer, size, "<Types>dn:NetworkVideoTransmitter</Types>\r\n") == 0 &&
                  soap_append(buffer, size, "<Scopes />\r\n") == 0 &&
                  soap_append(buffer, size, "</Probe>\r\n") == 0 &&
                  soap_append(buffer, size, "</soap:Body>\r\n") == 0 &&
                  soap_append(buffer, size, "</soap:Envelope>") == 0;
  // Cleared again so that a caller never sends a partial Probe.
  if (!ok) {
    std::memset(buffer, 0, size);
    return -1;
  }
  return static_cast<int>(std::strlen(buffer));
}
