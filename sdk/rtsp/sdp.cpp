// SDP parser: keeps, per medium, what the RTSP client needs to set up and decode it.
#include "sdk/rtsp/sdp.h"

#include <cctype>
#include <cstring>

#include "sdk/rtsp/rtp_encodings.h"
#include "sdk/rtsp/text_scan.h"

using namespace zr_scan;

namespace {

// Prefix test on the first five characters of the media type, which sdp_parse has already limited
// to types starting with "video" or "audio".
bool is_audio(const sdp_media* m) { return strncmp(m->media_type, "audio", 5) == 0; }

// Only the exact name counts here ("PCMU", "G726-24" ...).
int bits_for_encoding(const char* name) {
  const rtp_encoding* encoding = rtp_encoding_named(name);
  return encoding && encoding->kind == rtp_media_kind::audio ? encoding->bits_per_coded_sample : 0;
}

// "m=<type> <port>[/<count>] <proto> <fmt>": the kept media type, port and first payload
// type. Accepted transports: RTP/AVP, and (without a port count) UDP, udp, RAW/RAW/UDP.
bool parse_media_line(const char* line, char* type, unsigned short* port, unsigned* payload) {
  // Skips the "m=" the caller checked; the type ends at the first white space and must fit 15
  // characters, or the whole line is refused.
  const char* p = line + 2;
  if (!read_until(p, " \t\r\n\v\f", type, 16)) return false;
  unsigned long v = 0;
  if (!read_uint(p, 65535, &v)) return false;
  *port = static_cast<unsigned short>(v);
  bool counted = false;
  if (*p == '/') {
    ++p;
    unsigned long count = 0;
    if (!read_digits(p, 0xFFFFFFFFul, &count)) return false;
    counted = true;
  }
  p = skip_space(p);
  char proto[16];
  if (!read_until(p, " \t\r\n\v\f", proto, sizeof proto)) return false;
  // Example: "m=audio 5000/2 UDP 0" is refused because a port count allows only RTP/AVP, while
  // "m=audio 5000/2 RTP/AVP 0" is kept.
  bool ok = strcmp(proto, "RTP/AVP") == 0 ||
            (!counted && (strcmp(proto, "UDP") == 0 || strcmp(proto, "udp") == 0 ||
                          strcmp(proto, "RAW/RAW/UDP") == 0));
  if (!ok) return false;
  // Only the first format is read and later ones are ignored; a first format of 128 or more
  // refuses the line.
  if (!read_uint(p, 0xFFFFFFFFul, &v) || v >= 128) return false;
  *payload = static_cast<unsigned>(v);
  return true;
}

}  // namespace

int sdp_next_line(char* line, char** next) {
  *next = nullptr;
  // A line is well formed when it starts with a line break or is a lowercase letter and "="; the
  // cut below happens either way, so *next is set also on -1.
  bool ok = line[0] == '\r' || line[0] == '\n' ||
            (line[0] >= 'a' && line[0] <= 'z' && line[1] == '=');
  char* end = line + strcspn(line, "\r\n");
  // Ends the line at its first CR or LF and skips every line break after it, so blank lines never
  // reach the caller: "v=0\r\n\r\nm=x" gives "v=0" with *next at "m=x".
  if (*end != '\0') {
    *end++ = '\0';
    while (*end == '\r' || *end == '\n') ++end;
    if (*end != '\0') *next = end;
  }
  return ok ? 0 : -1;
}

int sdp_parse_rtpmap(const char* line, sdp_media* m) {
  static const char prefix[] = "a=rtpmap:";
  if (strncmp(line, prefix, sizeof prefix - 1) != 0) return -1;
  const char* p = line + sizeof prefix - 1;
  unsigned long payload = 0;
  // The payload number is only stepped over, not compared with payload_type, so each a=rtpmap line
  // of the medium overwrites what the one before it set.
  if (!read_uint(p, 0xFFFFFFFFul, &payload)) return -1;
  p = skip_space(p);
  char name[sizeof m->encoding];
  unsigned long clock = 0, channels = 0;
  const char* q = p;
  // "H264/90000" gives H264 and 90000 with 0 channels; a name of 32 or more characters, or one
  // with no slash, falls back to the single-word read below.
  if (read_until(q, "/", name, sizeof name) && *q == '/') {
    ++q;
    if (read_uint(q, 0xFFFFFFFFul, &clock)) {
      if (*q == '/') {
        ++q;
        if (!read_uint(q, 0xFFFFFFFFul, &channels)) channels = 0;
      }
    } else {
      q = nullptr;  // "<name>/<junk>": read as one word below
    }
  } else {
    q = nullptr;
  }
  if (!q) {
    clock = 0;
    channels = 0;
    q = p;
    if (!read_until(q, " \t\r\n\v\f", name, sizeof name)) return -1;
  }
  for (char* c = name; *c; ++c) *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
  // All 32 bytes are copied; the NUL that read_until wrote ends the name.
  memcpy(m->encoding, name, sizeof name);
  m->clock_rate = static_cast<unsigned>(clock);
  m->channels = static_cast<unsigned>(channels);
  // media_type was set when sdp_parse kept the m= line, so the audio defaults apply here.
  if (is_audio(m)) {
    if (m->channels == 0) m->channels = 1;
    m->bits_per_sample = bits_for_encoding(m->encoding);
  }
  return 0;
}

int sdp_parse_control(const char* line, sdp_media* m) {
  static const char prefix[] = "a=control:";
  if (strncmp(line, prefix, sizeof prefix - 1) != 0) return -1;
  const char* p = skip_space(line + sizeof prefix - 1);
  char value[sizeof m->control];
  // A control URL longer than the field is refused rather than cut into a wrong URL.
  if (!read_until(p, " \t\r\n\v\f", value, sizeof value)) return -1;
  memcpy(m->control, value, sizeof value);
  return 0;
}

int sdp_parse_fmtp(const char* line, sdp_media* m) {
  static const char prefix[] = "a=fmtp:";
  if (strncmp(line, prefix, sizeof prefix - 1) != 0) return -1;
  const char* p = line + sizeof prefix - 1;
  while (isdigit(static_cast<unsigned char>(*p))) ++p;
  while (*p) {
    while (*p == ';') ++p;
    const char* param = skip_space(p);
    // Each parameter runs to the next ";", and p moves past it first so that continue goes on with
    // the following one.
    size_t len = strcspn(param, ";");
    p = param + len;
    size_t name_len = strcspn(param, "= \t\r\n;");
    if (name_len > len) name_len = len;
    bool config = (name_len == 6 && strncasecmp(param, "config", 6) == 0) ||
                  (name_len == 13 && strncasecmp(param, "configuration", 13) == 0);
    if (!config) continue;
    const char* v = skip_space(param + name_len);
    if (*v != '=') continue;
    v = skip_space(v + 1);
    // Longer than the field: refused, since a cut configuration would be wrong anyway.
    char value[sizeof m->config];
    // "a=fmtp:96 mode=1; CONFIG = ABCD" stores "ABCD"; a later config overwrites it, and an empty
    // or too-long value leaves the field as it was while the line still counts as matched.
    if (read_until(v, "; \t\r\n", value, sizeof value)) memcpy(m->config, value, sizeof value);
  }
  return 0;
}

int sdp_parse_x_dimensions(const char* line, sdp_media* m) {
  static const char prefix[] = "a=x-dimensions:";
  if (strncmp(line, prefix, sizeof prefix - 1) != 0) return -1;
  const char* p = line + sizeof prefix - 1;
  int w = 0, h = 0;
  // The comma must follow the width directly: "1920,1080" sets 1920 by 1080, "1920 ,1080" is
  // refused; nothing is written unless both numbers parse.
  if (!read_int(p, &w) || *p != ',') return -1;
  ++p;
  if (!read_int(p, &h)) return -1;
  m->width = w;
  m->height = h;
  return 0;
}

int sdp_parse_direction(const char* line, sdp_media* m) {
  // Any other direction attribute returns -1 and leaves direction at the 0 from the zero-fill in
  // sdp_parse.
  if (strncmp(line, "a=recvonly", 10) == 0) {
    m->direction = 0;
    return 0;
  }
  if (strncmp(line, "a=sendonly", 10) == 0) {
    m->direction = 1;
    return 0;
  }
  return -1;
}

int sdp_parse(char* text, sdp_description* d) {
  memset(d, 0, sizeof *d);
  sdp_media* current = nullptr;
  char* line = text;
  while (line && *line) {
    char* next = nullptr;
    // A malformed line ends the parse with -1, leaving the media kept so far in the description.
    if (sdp_next_line(line, &next) != 0) return -1;
    if (line[0] == 'm' && line[1] == '=') {
      // Cleared first, so attributes of a refused or surplus medium do not land in the previous
      // one, and session-level lines before any m= are ignored.
      current = nullptr;
      char type[16];
      unsigned short port = 0;
      unsigned payload = 0;
      bool kept = parse_media_line(line, type, &port, &payload) &&
                  (strncmp(type, "video", 5) == 0 || strncmp(type, "audio", 5) == 0);
      // Room for sdp_max_media entries: a fifth medium is skipped like an unknown one.
      if (kept && d->media_count < sdp_max_media) {
        current = &d->media[d->media_count++];
        memcpy(current->media_type, type, sizeof type);
        current->port = port;
        current->payload_type = payload;
      }
    } else if (current) {
      // The parsers are tried in order and the first that matches ends the chain; lines none
      // takes, such as "b=" or unknown attributes, are ignored.
      if (sdp_parse_rtpmap(line, current) != 0 && sdp_parse_control(line, current) != 0 &&
          sdp_parse_fmtp(line, current) != 0 && sdp_parse_x_dimensions(line, current) != 0) {
        sdp_parse_direction(line, current);
      }
    }
    line = next;
  }
  return 0;
}
