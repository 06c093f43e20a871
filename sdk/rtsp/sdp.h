#pragma once
// SDP body of a DESCRIBE reply, reduced to what the RTSP client needs per medium.
// The parser works in place on a NUL-terminated buffer (it cuts it into lines).

constexpr int sdp_max_media = 4;

struct sdp_media {
  char media_type[16];     // "video" or "audio" (at most 15 characters)
  int direction;           // 1 after a=sendonly (the ONVIF audio backchannel), else 0
  unsigned payload_type;   // first format of the m= line, below 128
  unsigned short port;     // port of the m= line
  char encoding[32];       // a=rtpmap encoding name, upper case (at most 31 characters)
  unsigned clock_rate;     // a=rtpmap clock rate
  int bits_per_sample;     // audio: 1 PCMU/PCMA, 2..5 G726-16..40, else 0
  unsigned channels;       // audio: 1 when a=rtpmap gives none
  char config[1024];       // a=fmtp config (at most 1023 characters, as received)
  char control[256];       // a=control (at most 255 characters)
  int width;               // a=x-dimensions
  int height;
};

struct sdp_description {
  unsigned media_count;    // at most sdp_max_media; further media are ignored
  sdp_media media[sdp_max_media];
};

// 0, or -1 when a line is of the wrong form. Zero-fills the description first.
int sdp_parse(char* text, sdp_description* description);

// Checks the form of the line at `line` ("x=..." with x in a..z, or a blank line), ends
// it with a NUL and sets *next to the start of the following non-blank line (null at the
// end of the text). 0 when the form is right, else -1.
int sdp_next_line(char* line, char** next);

// Media attribute parsers: each takes one NUL-terminated line and returns 0 when it matched.
int sdp_parse_rtpmap(const char* line, sdp_media* medium);
int sdp_parse_control(const char* line, sdp_media* medium);
int sdp_parse_fmtp(const char* line, sdp_media* medium);
int sdp_parse_x_dimensions(const char* line, sdp_media* medium);
int sdp_parse_direction(const char* line, sdp_media* medium);
