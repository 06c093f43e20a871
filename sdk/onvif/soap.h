#pragma once
// SOAP 1.2 requests: the envelope, its WS-Security UsernameToken (password
// digest), and sending them through a device context's clients.
#include <cstddef>
#include <cstdint>
#include <ctime>

struct onvif_devctx;
using onvif_reply_parser = int (*)(onvif_devctx* ctx);

// Every request is built in a zero-filled buffer of this size.
constexpr size_t SOAP_REQUEST_SIZE = 61440;
constexpr size_t SOAP_TOKEN_BUFFER = 1024;  // the formatted UsernameToken
constexpr size_t SOAP_NONCE_BYTES = 20;

// Each append keeps `text` NUL-terminated inside `size` bytes: 0, or -1 when
// the fragment does not fit (the text is left as it was).
int soap_append(char* text, size_t size, const char* fragment);
// "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
int soap_append_xml_decl(char* text, size_t size);
// <s:Header  xmlns:s="..."> + UsernameToken + </s:Header>
int soap_append_security_header(char* text, size_t size, const char* user, const char* password);
// The wsse:Security element with the current time and a fresh nonce.
int soap_append_username_token(char* text, size_t size, const char* user, const char* password);

// The token's parts, so that a given time and nonce give a known text (tests).
struct soap_username_token {
  char created[32];                        // "%Y-%m-%dT%H:%M:%SZ"
  uint8_t nonce[SOAP_NONCE_BYTES];
  char nonce_b64[32];
  char digest_b64[32];                     // base64(SHA-1(nonce + created + password))
};
// Fills created, nonce (low 32 bits of `now` little-endian, then four random
// 32-bit words from getrandom) and both base64 texts. 0, or -1 when no
// random bytes could be had.
int soap_make_username_token(time_t now, const char* password, soap_username_token* out);
// Computes the digest of a nonce, created text and password as base64 into
// out (at least 29 bytes). 0 or -1.
int soap_password_digest(const uint8_t* nonce, size_t nonce_len, const char* created,
                         const char* password, char* out, size_t out_size);
// Formats the wsse:Security element of a made token (user XML-escaped).
int soap_format_username_token(char* text, size_t size, const char* user,
                               const soap_username_token& token);

// The whole request into `text` (cleared first): declaration, envelope start
// with the namespace attributes of `prefixes` (blank-separated, e.g.
// "soap tds tptz tt"), the security header when `secure`, then
// "<soap:Body>\r\n", body, "</soap:Body>\r\n", "</soap:Envelope>". The body is
// put as it stands: escape every outside text in it (xml_escape.h). Its
// length, or -1 when it does not fit or a prefix is unknown.
int soap_build_request(char* text, size_t size, const char* prefixes, bool secure,
                       const char* user, const char* password, const char* body);

// onvif_httpcli_post_soap_async on the asynchronous client: 0, -1, -4612.
int send_request_async(onvif_devctx* ctx, const char* address, const char* soap);
// onvif_httpcli_post_soap on the synchronous client: 0, else -1.
int onvif_post_soap(onvif_devctx* ctx, const char* address, const char* soap);
// The asynchronous operation pattern (registry lock held by the caller): set
// the reply parser, http_async_register, send_request_async. Its result.
int onvif_send_async(onvif_devctx* ctx, const char* address, const char* soap,
                     onvif_reply_parser parser);
