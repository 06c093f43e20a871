// PTZ requests and the asynchronous PTZ operations.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "sdk/onvif/onvif_ptz.h"
#include "sdk/onvif/soap.h"
#include "sdk/onvif/xml_escape.h"

namespace {

// Namespaces for the read requests; the move set adds tt, which ContinuousMove and Stop both use.
constexpr const char* kPtzNamespaces = "soap tds tptz";
constexpr const char* kMoveNamespaces = "soap tds tptz tt";

// Every PTZ request is built secure, with the context's user and password.
int build(onvif_devctx* ctx, const char* prefixes, const std::string& body, char* text,
          size_t size) {
  return soap_build_request(text, size, prefixes, true, ctx->user, ctx->password, body.c_str());
}

// The asynchronous pattern with a request built by `make`.
template <typename Make>
int send_ptz(onvif_devctx* ctx, onvif_reply_parser parser, Make make) {
  // Builds into a zero-filled buffer, then registers the parser and sends to the PTZ service
  // address. An allocation or build failure returns -1 before anything is sent.
  std::unique_ptr<char[]> text(new (std::nothrow) char[SOAP_REQUEST_SIZE]());
  if (!text || make(text.get(), SOAP_REQUEST_SIZE) < 0) return -1;
  return onvif_send_async(ctx, ctx->ptz_service.address, text.get(), parser);
}

// "%f" of one value into a 64-byte element; false when it does not fit.
bool element(char (&out)[64], const char* format, double a, double b = 0) {
  // %f prints every integer digit, so a very large value overflows the 64 bytes and gives false.
  // For example, a pan of 1e30 alone takes over 35 characters. b is ignored by the one-value
  // format.
  int n = std::snprintf(out, sizeof(out), format, a, b);
  return n >= 0 && static_cast<size_t>(n) < sizeof(out);
}

}  // namespace

int onvif_build_GetNodes(onvif_devctx* ctx, char* text, size_t size) {
  return build(ctx, kPtzNamespaces, "<tptz:GetNodes/>", text, size);
}

int onvif_build_GetConfigurations(onvif_devctx* ctx, char* text, size_t size) {
  return build(ctx, kPtzNamespaces, "<tptz:GetConfigurations/>", text, size);
}

int onvif_build_GetConfigurationOptions(onvif_devctx* ctx, const char* config_token, char* text,
                                        size_t size) {
  std::string body = "<tptz:GetConfigurationOptions><tptz:ConfigurationToken>";
  body += xml_escape(config_token);
  body += "</tptz:ConfigurationToken></tptz:GetConfigurationOptions>";
  return build(ctx, kPtzNamespaces, body, text, size);
}

int onvif_build_ContinuousMove(onvif_devctx* ctx, const char* profile_token, double pan,
                               double tilt, double zoom, int timeout_seconds, char* text,
                               size_t size) {
  // With ordinary values the PanTilt element is about 41 characters, for example x="1.000000"
  // y="-1.000000".
  char pan_tilt[64], zoom_element[64];
  if (!element(pan_tilt, "<tt:PanTilt x=\"%f\" y=\"%f\" />", pan, tilt) ||
      !element(zoom_element, "<tt:Zoom x=\"%f\" />", zoom))
    return -1;
  std::string body = "<tptz:ContinuousMove><tptz:ProfileToken>";
  body += xml_escape(profile_token);
  body += "</tptz:ProfileToken><tptz:Velocity>";
  body += pan_tilt;
  body += zoom_element;
  body += "</tptz:Velocity>";
  // A zero or negative timeout leaves out the Timeout element.
  if (timeout_seconds > 0) {
    char duration[32];
    seconds_to_duration(timeout_seconds, duration, sizeof(duration));
    char timeout[64];
    std::snprintf(timeout, sizeof(timeout), "<tptz:Timeout>%s</tptz:Timeout>", duration);
    body += timeout;
  }
  body += "</tptz:ContinuousMove>";
  return build(ctx, kMoveNamespaces, body, text, size);
}

int onvif_build_Stop(onvif_devctx* ctx, const char* profile_token, char* text, size_t size) {
  std::string body = "<tptz:Stop><tptz:ProfileToken>";
  body += xml_escape(profile_token);
  body += "</tptz:ProfileToken></tptz:Stop>";
  return build(ctx, kMoveNamespaces, body, text, size);
}

int zronvif_dm_GetNodes_async(onvif_devctx* ctx) {
  // Each asynchronous operation runs its send through onvif_with_devctx and returns that result.
  return onvif_with_devctx(ctx, [](onvif_devctx* c) {
    return send_ptz(c, onvif_parse_GetNodes, [c](char* text, size_t size) {
      return onvif_build_GetNodes(c, text, size);
    });
  });
}

int zronvif_dm_GetConfigurations_async(onvif_devctx* ctx) {
  return onvif_with_devctx(ctx, [](onvif_devctx* c) {
    return send_ptz(c, onvif_parse_GetConfigurations, [c](char* text, size_t size) {
      return onvif_build_GetConfigurations(c, text, size);
    });
  });
}

int zronvif_dm_GetConfigurationOptions_async(onvif_devctx* ctx, const char* config_token) {
  return onvif_with_devctx(ctx, [config_token](onvif_devctx* c) {
    // A null token is refused before pending_arg is touched.
    if (!config_token) return -1;
    // The reply is matched against this token; one that cannot be kept whole
    // could never match.
    if (strnlen(config_token, sizeof(c->pending_arg)) >= sizeof(c->pending_arg)) return -1;
    // Zero-filling keeps the stored token terminated. A token one byte shorter than pending_arg is
    // the longest that is accepted.
    std::memset(c->pending_arg, 0, sizeof(c->pending_arg));
    std::memcpy(c->pending_arg, config_token, std::strlen(config_token));
    // Capturing by reference works here because send_ptz calls the builder before it returns.
    return send_ptz(c, onvif_parse_GetConfigurationOptions, [&](char* text, size_t size) {
      return onvif_build_GetConfigurationOptions(c, config_token, text, size);
    });
  });
}
