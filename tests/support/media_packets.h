#pragma once
// The packets of a media file as libavformat reads them (one access unit or
// picture each), for tests that stream a clip made by the ffmpeg program.
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace zrtest {

// Appends each packet's bytes to *out; false when the file cannot be read or
// holds no packet.
inline bool ReadPackets(const std::string& path, std::vector<std::vector<uint8_t>>* out) {
  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) return false;
  const size_t before = out->size();
  AVPacket* pkt = av_packet_alloc();
  while (pkt && av_read_frame(in, pkt) >= 0) {
    out->emplace_back(pkt->data, pkt->data + pkt->size);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&in);
  return out->size() > before;
}

}  // namespace zrtest
