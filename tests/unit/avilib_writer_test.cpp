// The AVI writer: files made from real encoded frames are checked with ffprobe.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/avilib/avilib.h"
#include "tests/support/ffprobe.h"
#include "tests/support/temp_dir.h"
#include "tests/support/needs.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

struct Frame {
  std::vector<uint8_t> data;
  bool key;
};

using zrtest::IntField;
using zrtest::Shell;

// key=value lines of ffprobe for one stream kind ("v" or "a").
std::string Probe(const std::string& path, const char* stream, const char* entries) {
  return zrtest::ProbeStream(path, stream, entries, "-count_frames");
}

// Raw frames of a clip that ffmpeg encodes now (the packets of its raw stream).
std::vector<Frame> EncodeClip(const std::string& dir, const char* codec, const char* format, int frames) {
  std::string raw = dir + "/clip." + format;
  std::string cmd = "/usr/bin/ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v " +
                    std::to_string(frames) + " -pix_fmt yuv420p -c:v " + codec + " -g 25 -f " + format +
                    " '" + raw + "'";
  std::vector<Frame> out;
  if (std::system(cmd.c_str()) != 0) return out;
  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, raw.c_str(), nullptr, nullptr) < 0) return out;
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(in, pkt) >= 0) {
    out.push_back({std::vector<uint8_t>(pkt->data, pkt->data + pkt->size), (pkt->flags & AV_PKT_FLAG_KEY) != 0});
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&in);
  return out;
}

std::vector<uint8_t> Tone(int samples) {
  std::vector<uint8_t> pcm;
  for (int i = 0; i < samples; ++i) {
    int16_t v = static_cast<int16_t>(8000 * std::sin(i * 2 * M_PI * 1000 / 8000));
    pcm.push_back(static_cast<uint8_t>(v));
    pcm.push_back(static_cast<uint8_t>(v >> 8));
  }
  return pcm;
}

class AviWriter : public ::testing::Test {
protected:
  void SetUp() override {
    ZR_SKIP_MISSING_IF(!zrtest::HaveFfmpegTools()) << "ffmpeg and ffprobe are absent";
    temp_ = std::make_unique<zrtest::TempDir>("avilib_test");
    ASSERT_TRUE(temp_->ok());
    dir_ = temp_->path();
  }
  void TearDown() override {
    temp_.reset();
  }
  std::unique_ptr<zrtest::TempDir> temp_;
  std::string dir_;
};

struct CodecCase {
  const char* encoder;
  const char* raw_format;
  const char* fourcc;
  const char* probe_name;
};

TEST_F(AviWriter, VideoAndAudioStreamsAsWritten) {
  const CodecCase cases[] = {
      {"libx264", "h264", "H264", "h264"},
      {"mpeg4", "m4v", "DX50", "mpeg4"},
      {"mjpeg", "mjpeg", "MJPG", "mjpeg"},
  };
  for (const CodecCase& c : cases) {
    SCOPED_TRACE(c.fourcc);
    std::vector<Frame> frames = EncodeClip(dir_, c.encoder, c.raw_format, 50);
    ASSERT_EQ(frames.size(), 50u);
    std::string path = dir_ + "/" + c.fourcc + ".avi";
    avi_t* avi = AVI_open_output_file(path.c_str());
    ASSERT_NE(avi, nullptr);
    // The size is unknown when the recording starts and set before the first frame.
    AVI_set_video(avi, 0, 0, 25, c.fourcc);
    AVI_set_audio(avi, 1, 8000, 16, 1, 128);
    AVI_set_video(avi, 320, 240, 25, c.fourcc);
    std::vector<uint8_t> pcm = Tone(320);  // 40 ms per video frame
    int keys = 0;
    for (const Frame& f : frames) {
      keys += f.key;
      ASSERT_EQ(AVI_write_frame(avi, reinterpret_cast<const char*>(f.data.data()),
                                static_cast<long>(f.data.size()), f.key), 0);
      ASSERT_EQ(AVI_write_audio(avi, reinterpret_cast<const char*>(pcm.data()), static_cast<long>(pcm.size())), 0);
    }
    // Ignored after the header: the file keeps the first description.
    AVI_set_video(avi, 640, 480, 30, c.fourcc);
    EXPECT_EQ(AVI_video_frames(avi), 50);
    EXPECT_EQ(AVI_close(avi), 0);

    std::string v = Probe(path, "v", "codec_name,width,height,nb_read_frames,r_frame_rate");
    EXPECT_NE(v.find(std::string("codec_name=") + c.probe_name), std::string::npos) << v;
    EXPECT_NE(v.find("width=320"), std::string::npos) << v;
    EXPECT_NE(v.find("height=240"), std::string::npos) << v;
    EXPECT_NE(v.find("nb_read_frames=50"), std::string::npos) << v;
    EXPECT_NE(v.find("r_frame_rate=25/1"), std::string::npos) << v;
    std::string a = Probe(path, "a", "codec_name,sample_rate,channels");
    EXPECT_NE(a.find("codec_name=pcm_s16le"), std::string::npos) << a;
    EXPECT_NE(a.find("sample_rate=8000"), std::string::npos) << a;
    EXPECT_NE(a.find("channels=1"), std::string::npos) << a;
    // Key frames in the index are exactly the ones written as such.
    std::string flags = zrtest::Ffprobe("-select_streams v -show_entries packet=flags -of csv=p=0", path);
    int indexed_keys = 0;
    for (size_t at = flags.find('K'); at != std::string::npos; at = flags.find('K', at + 1)) ++indexed_keys;
    EXPECT_EQ(indexed_keys, keys) << flags;
    EXPECT_NE(Shell("grep -c idx1 '" + path + "'"), "0\n") << "no idx1 index";
  }
}

TEST_F(AviWriter, RefusalsAndFailures) {
  EXPECT_EQ(AVI_open_output_file((dir_ + "/no/such/folder/x.avi").c_str()), nullptr);
  EXPECT_EQ(AVI_open_output_file(""), nullptr);

  std::string path = dir_ + "/refuse.avi";
  avi_t* avi = AVI_open_output_file(path.c_str());
  ASSERT_NE(avi, nullptr);
  const char frame[16] = {};
  // No video stream described, and PCM that is not whole samples.
  EXPECT_EQ(AVI_write_frame(avi, frame, sizeof frame, 1), -1);
  EXPECT_EQ(AVI_close(avi), -1);

  avi = AVI_open_output_file(path.c_str());
  ASSERT_NE(avi, nullptr);
  AVI_set_video(avi, 320, 240, 0, "MJPG");  // no rate: 25
  AVI_set_audio(avi, 1, 8000, 16, 1, 128);
  zravi::test::FailNextWrite();
  EXPECT_EQ(AVI_write_frame(avi, frame, sizeof frame, 1), -1);
  EXPECT_EQ(AVI_write_frame(avi, frame, sizeof frame, 1), 0);
  EXPECT_EQ(AVI_write_audio(avi, frame, 3), -1);
  EXPECT_EQ(AVI_write_audio(avi, frame, 4), 0);
  EXPECT_EQ(AVI_close(avi), 0);
  std::string v = Probe(path, "v", "r_frame_rate");
  EXPECT_NE(v.find("r_frame_rate=25/1"), std::string::npos) << v;
  AVI_close(nullptr);
}

std::vector<char> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// What FFmpeg says decoding the whole file (nothing when all is well).
std::string DecodeErrors(const std::string& path) {
  return Shell("/usr/bin/ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1");
}

// What a file that was never closed must be at each point it may be cut:
// readable without an error, with the frames it holds, and a header that
// counts exactly those.
TEST_F(AviWriter, AFileCutAfterAnyCommitReadsToItsLastFrame) {
  std::vector<Frame> frames = EncodeClip(dir_, "libx264", "h264", 30);
  ASSERT_EQ(frames.size(), 30u);
  std::vector<uint8_t> pcm = Tone(320);
  std::string path = dir_ + "/cut.avi";
  struct Cut {
    std::vector<char> bytes;
    int frames;
  };
  std::vector<std::vector<char>> after;  // the file after each frame
  zravi::test::SetCommitInterval(0);  // a commit after every frame: each is a point a cut may leave
  avi_t* avi = AVI_open_output_file(path.c_str());
  ASSERT_NE(avi, nullptr);
  AVI_set_video(avi, 320, 240, 25, "H264");
  AVI_set_audio(avi, 1, 8000, 16, 1, 128);
  for (const Frame& f : frames) {
    ASSERT_EQ(AVI_write_frame(avi, reinterpret_cast<const char*>(f.data.data()), static_cast<long>(f.data.size()),
                              f.key), 0);
    after.push_back(FileBytes(path));
    ASSERT_EQ(AVI_write_audio(avi, reinterpret_cast<const char*>(pcm.data()), static_cast<long>(pcm.size())), 0);
  }
  EXPECT_EQ(AVI_close(avi), 0);
  zravi::test::SetCommitInterval(-1);

  // Points spread over the clip (each check runs FFmpeg twice); and cuts in
  // the middle of a commit, which leave part of the next sound and frame
  // behind the last whole frame.
  std::vector<Cut> cuts;
  for (int frames_in : {1, 2, 7, 14, 21, 28, 30}) cuts.push_back({after[frames_in - 1], frames_in});
  for (int frames_in : {1, 2, 28}) {
    const std::vector<char>& next = after[frames_in];
    std::vector<char> torn = after[frames_in - 1];
    const size_t whole = torn.size();
    torn.insert(torn.end(), next.begin() + static_cast<long>(whole),
                next.begin() + static_cast<long>(whole + (next.size() - whole) / 2));
    cuts.push_back({torn, frames_in});
  }
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(std::to_string(cut.frames) + " frames, " + std::to_string(cut.bytes.size()) + " bytes");
    WriteBytes(path, cut.bytes);
    EXPECT_EQ(DecodeErrors(path), "");
    std::string v = zrtest::Ffprobe("-count_frames -select_streams v -show_entries stream=nb_frames,nb_read_frames "
                                    "-of default=noprint_wrappers=1",
                                    path);
    EXPECT_EQ(IntField(v, "nb_read_frames"), cut.frames) << v;
    EXPECT_EQ(IntField(v, "nb_frames"), cut.frames) << v;
  }
}

// The file holds the first frame as soon as it is written, whatever the interval; and
// the commits on the way leave a finished file as it would be without them.
TEST_F(AviWriter, TheFirstFrameReachesTheFileAndTheFinishedFileIsUnchanged) {
  std::vector<Frame> frames = EncodeClip(dir_, "libx264", "h264", 50);
  ASSERT_EQ(frames.size(), 50u);
  std::vector<uint8_t> pcm = Tone(320);
  std::vector<char> finished[2];
  for (int every_frame = 0; every_frame < 2; ++every_frame) {
    SCOPED_TRACE(every_frame ? "a commit after every frame" : "the default interval");
    zravi::test::SetCommitInterval(every_frame ? 0 : -1);
    std::string path = dir_ + "/whole" + std::to_string(every_frame) + ".avi";
    avi_t* avi = AVI_open_output_file(path.c_str());
    ASSERT_NE(avi, nullptr);
    AVI_set_video(avi, 320, 240, 25, "H264");
    AVI_set_audio(avi, 1, 8000, 16, 1, 128);
    for (size_t n = 0; n < frames.size(); ++n) {
      ASSERT_EQ(AVI_write_frame(avi, reinterpret_cast<const char*>(frames[n].data.data()),
                                static_cast<long>(frames[n].data.size()), frames[n].key), 0);
      if (n == 0) {
        EXPECT_EQ(DecodeErrors(path), "");
        std::string v = zrtest::Ffprobe("-count_frames -select_streams v -show_entries stream=nb_read_frames "
                                        "-of default=noprint_wrappers=1", path);
        EXPECT_EQ(IntField(v, "nb_read_frames"), 1) << v;
      }
      ASSERT_EQ(AVI_write_audio(avi, reinterpret_cast<const char*>(pcm.data()), static_cast<long>(pcm.size())), 0);
    }
    EXPECT_EQ(AVI_close(avi), 0);
    finished[every_frame] = FileBytes(path);
  }
  zravi::test::SetCommitInterval(-1);
  EXPECT_TRUE(finished[0] == finished[1]) << "the finished files differ";
}

}  // namespace
