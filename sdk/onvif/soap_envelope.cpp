// The request envelope and its parts.
#include <cstring>
#include <sstream>
#include <string>

#include "sdk/onvif/onvif_ns.h"
#include "sdk/onvif/soap.h"

// Appends in place after the current text. For example, with size 10 and 5 bytes used, a fragment
// of up to 4 characters fits together with its terminator.
int soap_append(char* text, size_t size, const char* fragment) {
  if (!text || !fragment || size == 0) return -1;
  size_t used = strnlen(text, size);
  if (used >= size) return -1;  // not terminated inside the buffer
  size_t add = std::strlen(fragment);
  // The fragment plus its NUL must fit in the remaining space, so add must be below size - used.
  if (add >= size - used) return -1;
  std::memcpy(text + used, fragment, add + 1);
  return 0;
}

int soap_append_xml_decl(char* text, size_t size) {
  return soap_append(text, size, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n");
}

int soap_append_security_header(char* text, size_t size, const char* user, const char* password) {
  // The starting length is remembered so that a header left partly written can be cut back.
  size_t used = strnlen(text, size);
  std::string start = std::string("<s:Header  xmlns:s=\"") + onvif_ns_uri("soap") + "\">";
  if (soap_append(text, size, start.c_str()) != 0 ||
      soap_append_username_token(text, size, user, password) != 0 ||
      soap_append(text, size, "</s:Header>") != 0) {
    // Cutting back to the saved length leaves the text as it was before the header.
    if (used < size) text[used] = '\0';
    return -1;
  }
  return 0;
}

int soap_build_request(char* text, size_t size, const char* prefixes, bool secure,
                       const char* user, const char* password, const char* body) {
  if (!text || size == 0 || !prefixes || !body) return -1;
  // Clearing the whole buffer first makes the appends start at length 0 and discards any earlier
  // content.
  std::memset(text, 0, size);
  if (soap_append_xml_decl(text, size) != 0 || soap_append(text, size, "<soap:Envelope ") != 0)
    return -1;
  std::istringstream words(prefixes);
  std::string prefix;
  // Each blank-separated prefix adds its namespace attribute; a failure stops the build with -1.
  while (words >> prefix)
    if (onvif_ns_append_attribute(text, size, prefix.c_str()) != 0) return -1;
  if (soap_append(text, size, ">\r\n") != 0) return -1;
  // A null user or password is sent as an empty string.
  if (secure && soap_append_security_header(text, size, user ? user : "",
                                            password ? password : "") != 0)
    return -1;
  if (soap_append(text, size, "<soap:Body>\r\n") != 0 || soap_append(text, size, body) != 0 ||
      soap_append(text, size, "</soap:Body>\r\n") != 0 ||
      soap_append(text, size, "</soap:Envelope>") != 0)
    return -1;
  // The length always fits an int for buffers of SOAP_REQUEST_SIZE.
  return static_cast<int>(std::strlen(text));
}
