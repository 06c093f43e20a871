#pragma once
// Every RTP encoding the client knows, one row each: how its name is matched,
// its media kind, its static payload type, its depacketizer (whose init and
// destroy make and free its state) and its decoder. The depacketizer, the
// decoders, the talk encoder, the SDP's bits per coded sample and the default
// audio names by payload type all read this one table.
#include <cstddef>

struct rtp_depack_ops;

enum class rtp_media_kind { video, audio };

enum class rtp_name_match {
  prefix,  // the name begins with the row's text (any case): "H264", "PCMU" ...
  exact,   // the whole name is the row's text (any case): "JPEG" (not "JPEG2000")
};

constexpr int rtp_no_static_payload_type = -1;
constexpr int rtp_no_decoder = -1;

struct rtp_encoding {
  const char* name;               // upper case
  rtp_name_match match;
  rtp_media_kind kind;
  int static_payload_type;        // rtp_no_static_payload_type for dynamic ones
  const rtp_depack_ops* depack;   // video: rebuilds frames; null for audio
  int decoder;                    // video: vdec_kind_*; audio: acodec_* (decoder and talk
                                  // encoder); rtp_no_decoder when none
  int bits_per_coded_sample;      // audio: what the SDP's rtpmap implies; 0 otherwise
};

// The row whose name matches `name` by the row's rule, of that kind; null when none.
const rtp_encoding* rtp_encoding_find(const char* name, rtp_media_kind kind);
// The row named exactly `name` (any case), of any kind; null when none.
const rtp_encoding* rtp_encoding_named(const char* name);
// The row of that kind with that static payload type; null when none.
const rtp_encoding* rtp_encoding_for_payload_type(int payload_type, rtp_media_kind kind);
