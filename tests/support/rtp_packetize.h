#pragma once
// Test-side RTP packetizers (RFC 6184 FU-A, RFC 3016, RFC 2435) and the RTSP
// interleaved framing, used to feed the media session from real clips.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zrtest {

using Bytes = std::vector<uint8_t>;

struct RtpPayload {
  Bytes bytes;
  bool marker;
};

inline Bytes RtpPacket(uint8_t payload_type, uint16_t seq, uint32_t timestamp, bool marker,
                       const Bytes& payload, int csrc_count = 0, int extension_words = -1,
                       int padding = 0) {
  Bytes p;
  p.push_back(static_cast<uint8_t>(0x80 | (padding ? 0x20 : 0) | (extension_words >= 0 ? 0x10 : 0) |
                                   (csrc_count & 0x0f)));
  p.push_back(static_cast<uint8_t>((marker ? 0x80 : 0) | (payload_type & 0x7f)));
  p.push_back(static_cast<uint8_t>(seq >> 8));
  p.push_back(static_cast<uint8_t>(seq));
  for (int s = 24; s >= 0; s -= 8) p.push_back(static_cast<uint8_t>(timestamp >> s));
  for (uint8_t b : {0x12, 0x34, 0x56, 0x78}) p.push_back(b);  // SSRC
  for (int i = 0; i < csrc_count * 4; ++i) p.push_back(static_cast<uint8_t>(0xc0 + i));
  if (extension_words >= 0) {
    p.insert(p.end(), {0xbe, 0xde, static_cast<uint8_t>(extension_words >> 8),
                       static_cast<uint8_t>(extension_words)});
    for (int i = 0; i < extension_words * 4; ++i) p.push_back(0xee);
  }
  p.insert(p.end(), payload.begin(), payload.end());
  if (padding) {
    for (int i = 0; i < padding - 1; ++i) p.push_back(0);
    p.push_back(static_cast<uint8_t>(padding));
  }
  return p;
}

inline void Interleave(Bytes& out, uint8_t channel, const Bytes& packet) {
  out.push_back('$');
  out.push_back(channel);
  out.push_back(static_cast<uint8_t>(packet.size() >> 8));
  out.push_back(static_cast<uint8_t>(packet.size()));
  out.insert(out.end(), packet.begin(), packet.end());
}

// NAL units of an Annex B stream (without their start codes).
inline std::vector<Bytes> SplitAnnexB(const uint8_t* data, size_t len) {
  std::vector<Bytes> nals;
  size_t i = 0, start = SIZE_MAX;
  while (i + 3 <= len) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      if (start != SIZE_MAX) {
        size_t end = i;
        while (end > start && data[end - 1] == 0) --end;  // trailing zeros of a 4-byte code
        nals.emplace_back(data + start, data + end);
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  if (start != SIZE_MAX && start < len) nals.emplace_back(data + start, data + len);
  return nals;
}

// The access unit as the depacketizer rebuilds it: every NAL after 00 00 00 01.
inline Bytes AnnexB4(const std::vector<Bytes>& nals) {
  Bytes out;
  for (const Bytes& nal : nals) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), nal.begin(), nal.end());
  }
  return out;
}

// RFC 6184: one packet per NAL unit, FU-A for those above `mtu`; the marker
// bit on the access unit's last packet.
inline std::vector<RtpPayload> PacketizeH264(const std::vector<Bytes>& nals, size_t mtu = 1200) {
  std::vector<RtpPayload> out;
  for (size_t n = 0; n < nals.size(); ++n) {
    const Bytes& nal = nals[n];
    const bool last_nal = n + 1 == nals.size();
    if (nal.size() <= mtu) {
      out.push_back({nal, last_nal});
      continue;
    }
    const uint8_t indicator = static_cast<uint8_t>((nal[0] & 0xe0) | 28);
    size_t pos = 1;
    while (pos < nal.size()) {
      const size_t chunk = std::min(mtu - 2, nal.size() - pos);
      const bool first = pos == 1, last = pos + chunk == nal.size();
      Bytes p{indicator, static_cast<uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | (nal[0] & 0x1f))};
      p.insert(p.end(), nal.begin() + static_cast<long>(pos), nal.begin() + static_cast<long>(pos + chunk));
      out.push_back({std::move(p), last && last_nal});
      pos += chunk;
    }
  }
  return out;
}

// RFC 3016: the frame cut into packets, the marker on the last.
inline std::vector<RtpPayload> PacketizeMp4v(const Bytes& frame, size_t mtu = 1200) {
  std::vector<RtpPayload> out;
  for (size_t pos = 0; pos < frame.size(); pos += mtu) {
    const size_t end = std::min(frame.size(), pos + mtu);
    out.push_back({Bytes(frame.begin() + static_cast<long>(pos), frame.begin() + static_cast<long>(end)),
                   end == frame.size()});
  }
  return out;
}

// RFC 2435 from a baseline JFIF file with 8-bit tables and the standard
// Huffman tables: type 1 (4:2:0) or 0 (4:2:2), Q 255 with the one or two
// tables inline in the first packet. Empty when the file has another form.
inline std::vector<RtpPayload> PacketizeJpeg(const Bytes& jpeg, size_t mtu = 1200) {
  Bytes tables(128, 0);
  size_t table_count = 0;
  int width = 0, height = 0, type = -1;
  size_t scan = 0, pos = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xff) {
    const uint8_t marker = jpeg[pos + 1];
    const size_t seg = static_cast<size_t>(jpeg[pos + 2] << 8 | jpeg[pos + 3]);
    const uint8_t* body = jpeg.data() + pos + 4;
    if (marker == 0xdb) {
      for (size_t at = 0; at + 65 <= seg - 2; at += 65) {
        const int id = body[at] & 0x0f;
        if ((body[at] >> 4) != 0 || id > 1) return {};
        std::copy(body + at + 1, body + at + 65, tables.begin() + id * 64);
        ++table_count;
      }
    } else if (marker == 0xc0) {
      height = body[1] << 8 | body[2];
      width = body[3] << 8 | body[4];
      type = body[7] == 0x22 ? 1 : body[7] == 0x21 ? 0 : -1;
    } else if (marker == 0xda) {
      scan = pos + 2 + seg;
      break;
    }
    pos += 2 + seg;
  }
  if (!scan || type < 0 || table_count < 1 || table_count > 2 || width % 8 || height % 8) return {};
  tables.resize(table_count * 64);
  size_t end = jpeg.size();
  if (end >= 2 && jpeg[end - 2] == 0xff && jpeg[end - 1] == 0xd9) end -= 2;

  std::vector<RtpPayload> out;
  size_t offset = 0;
  while (scan + offset < end) {
    Bytes p{0, static_cast<uint8_t>(offset >> 16), static_cast<uint8_t>(offset >> 8),
            static_cast<uint8_t>(offset), static_cast<uint8_t>(type), 255,
            static_cast<uint8_t>(width / 8), static_cast<uint8_t>(height / 8)};
    if (offset == 0) {
      p.insert(p.end(), {0, 0, 0, static_cast<uint8_t>(tables.size())});
      p.insert(p.end(), tables.begin(), tables.end());
    }
    const size_t chunk = std::min(mtu, end - scan - offset);
    p.insert(p.end(), jpeg.begin() + static_cast<long>(scan + offset),
             jpeg.begin() + static_cast<long>(scan + offset + chunk));
    offset += chunk;
    out.push_back({std::move(p), scan + offset == end});
  }
  return out;
}

}  // namespace zrtest
