// Recording a play into an AVI file: start, stop, state, and the writes the
// pulls make. Every call here runs under the client's own lock.
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/avilib/avilib.h"
#include "platform/win32/eventlog.h"
#include "sdk/clientmgr/clientmgr_internal.h"
#include "sdk/rtsp/codec.h"
#include "sdk/rtsp/rtsp_client.h"
#include "sdk/rtsp/rtsp_media.h"
#include "sdk/rtsp/sdp.h"
#include "sdk/runtime/thread_util.h"
#include "sdk/runtime/trace.h"

namespace {

constexpr int kDefaultFrameRate = 25;
constexpr int kWriteWaitSteps = 50;  // of 100 ms

// What the recording keeps beside the file (the client's record.avi points here).
struct recording {
  avi_t* avi = nullptr;
  int kind = 0;
  double fps = kDefaultFrameRate;
  const char* fourcc = "";
  bool sized = false;              // the picture size was given to the file
  bool written = false;            // a frame or PCM is in the file
  std::string path;                // removed at the close when nothing was written
  std::vector<uint8_t> config;     // MPEG-4: the stream's configuration from the SDP
};

recording* recording_of(rtsp_client* client) { return static_cast<recording*>(client->record.avi); }

const char* fourcc_for(int kind) {
  switch (kind) {
    case vdec_kind_h264: return "H264";
    case vdec_kind_mp4v: return "DX50";
    case vdec_kind_jpeg: return "MJPG";
  }
  return nullptr;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<uint8_t> config_bytes(const sdp_media* medium) {
  std::vector<uint8_t> out;
  if (!medium) return out;
  const char* text = medium->config;
  for (size_t i = 0; i + 1 < sizeof medium->config; i += 2) {
    int high = hex_value(text[i]);
    int low = high < 0 ? -1 : hex_value(text[i + 1]);
    if (low < 0) break;
    out.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return out;
}

// An MPEG-4 frame that begins with a visual object sequence, visual object
// or video object layer header already carries its configuration.
bool begins_with_config(const uint8_t* frame, int len) {
  return len >= 4 && frame[0] == 0 && frame[1] == 0 && frame[2] == 1 &&
         (frame[3] == 0xb0 || frame[3] == 0xb5 || frame[3] <= 0x2f);
}

// Closes the file and clears the state (the recording lock is held by the
// caller): 0 with a finished file, ZR_RECORD_NOTHING_RECORDED when nothing
// was written (no file is left), ZR_RECORD_ENDED_ON_FAILURE when the file
// could not be finished.
int close_locked(rtsp_client* client) {
  recording* rec = recording_of(client);
  client->record.active.store(0);
  client->record.video_started.store(0);
  if (!rec) return 0;
  int result = AVI_close(rec->avi) == 0 ? 0 : ZR_RECORD_ENDED_ON_FAILURE;
  // A file without a single frame is no recording: leave none behind.
  if (!rec->written) {
    unlink(rec->path.c_str());
    result = ZR_RECORD_NOTHING_RECORDED;
  }
  delete rec;
  client->record.avi = nullptr;
  return result;
}

// Ends the recording on a failed write; the play reports it, and the next
// stop answers it.
void write_failed(rtsp_client* client, const char* what) {
  zr_trace("avi write fail");
  clientmgr_log("avi write fail: %s; recording stopped", what);
  rtsp_record_state& state = client->record;
  if (recording* rec = recording_of(client)) state.failure_path = rec->path;
  close_locked(client);
  state.failure_unreported = true;
  state.ended_on_failure.store(1);
}

}  // namespace

int clientmgr_start_record(clientmgr* manager, rtsp_client* client, int frame_rate, const char* path) {
  ClientHold hold(manager, client);
  if (hold.status() != 0) return hold.status();
  rtsp_record_state& state = client->record;
  if (state.avi) return -3;
  if (!path || !*path) return -3;
  rtsp_media* media = client->media;
  rtsp_track* video = media ? media->video_track : nullptr;
  // Without video nothing would ever be written (audio waits for the first frame).
  if (!video || !video->video_decoder) return -1;
  vdec_ctx* dec = video->video_decoder;
  const char* fourcc = fourcc_for(dec->kind);
  if (!fourcc) return -4;
  state.active.store(0);
  state.video_writing.store(0);
  state.video_started.store(0);
  state.audio_writing.store(0);
  auto* rec = new (std::nothrow) recording;
  if (!rec) return -1;
  rec->avi = AVI_open_output_file(path);
  if (!rec->avi) {
    delete rec;
    zr_trace("avi create fail");
    return -1;
  }
  rec->path = path;
  rec->kind = dec->kind;
  rec->fourcc = fourcc;
  rec->fps = frame_rate > 0 ? frame_rate : kDefaultFrameRate;
  if (dec->kind == vdec_kind_mp4v) rec->config = config_bytes(video->video_medium);
  // The size is known once the decoder gave a picture; until the first frame
  // is written it is set again from the decoder.
  rec->sized = dec->width > 0 && dec->height > 0;
  AVI_set_video(rec->avi, dec->width, dec->height, rec->fps, fourcc);
  rtsp_track* audio = media->audio_track;
  if (audio && audio->audio_decoder) {
    adec_ctx* adec = audio->audio_decoder;
    int channels = adec->channels > 0 ? adec->channels : 1;
    int rate = adec->sample_rate > 0 ? adec->sample_rate : 8000;
    AVI_set_audio(rec->avi, channels, rate, 16, 1, static_cast<long>(channels) * rate * 16 / 1000);
  }
  std::lock_guard<std::mutex> lock(state.lock);
  state.avi = rec;
  state.ended_on_failure.store(0);
  state.active.store(1);
  return 0;
}

int zronvif_cli_stop_record(clientmgr* manager, rtsp_client* client) {
  zr_trace("client sdk zronvif_cli_stop_record 0");
  ClientHold hold(manager, client);
  if (hold.status() != 0 && hold.status() != -3) return hold.status();
  zr_trace("client sdk zronvif_cli_stop_record 01");
  if (hold.status() != 0) return hold.status();
  zr_trace("client sdk zronvif_cli_stop_record1");
  return clientmgr_record_close(client);
}

int clientmgr_record_close(rtsp_client* client) {
  rtsp_record_state& state = client->record;
  if (!state.avi) {
    if (state.ended_on_failure.exchange(0)) return ZR_RECORD_ENDED_ON_FAILURE;
    zr_trace("avi is  null");
    return -1;
  }
  state.active.store(0);
  state.video_started.store(0);
  zr_trace("zronvif_cli_stop_record1");
  // Writes run under the client's lock, which the caller holds (or, from a
  // destroy, no call is left), so none is in progress; the wait is kept
  // bounded all the same.
  for (int i = 0; i < kWriteWaitSteps && (state.video_writing.load() || state.audio_writing.load()); ++i)
    SleepMs(100);
  int result;
  {
    std::lock_guard<std::mutex> lock(state.lock);
    result = close_locked(client);
  }
  zr_trace("zronvif_cli_stop_record2");
  return result;
}

int clientmgr_take_record_failure(clientmgr* manager, rtsp_client* client, std::string* path) {
  ClientHold hold(manager, client);
  if (hold.status() != 0) return 0;
  rtsp_record_state& state = client->record;
  std::lock_guard<std::mutex> lock(state.lock);
  if (!state.failure_unreported) return 0;
  state.failure_unreported = false;
  if (path) *path = std::move(state.failure_path);
  state.failure_path.clear();
  return 1;
}

int clientmgr_is_recording(clientmgr* manager, rtsp_client* client) {
  ClientHold hold(manager, client);
  if (hold.status() != 0) return -1;
  return client->record.avi ? -1 : 0;
}

void clientmgr_record_video(rtsp_client* client, const uint8_t* frame, int len) {
  rtsp_record_state& state = client->record;
  if (!state.avi || !state.active.load()) return;
  state.video_writing.store(1);
  {
    std::lock_guard<std::mutex> lock(state.lock);
    recording* rec = recording_of(client);
    rtsp_track* video = client->media ? client->media->video_track : nullptr;
    vdec_ctx* dec = video ? video->video_decoder : nullptr;
    if (rec && state.active.load() && dec) {
      bool write = true;
      std::vector<uint8_t> first;
      const uint8_t* data = frame;
      int bytes = len;
      if (!state.video_started.load()) {
        // The file begins at a key frame: frames before it refer to pictures
        // it does not hold. The header takes the real picture size; frames
        // before the first picture could not be shown anyway.
        if (dec->width <= 0 || dec->height <= 0 || !clientmgr_is_key_frame(rec->kind, frame, len)) {
          write = false;
        } else if (!rec->sized) {
          AVI_set_video(rec->avi, dec->width, dec->height, rec->fps, rec->fourcc);
          rec->sized = true;
        }
        if (write && !rec->config.empty() && !begins_with_config(frame, len)) {
          first = rec->config;
          first.insert(first.end(), frame, frame + len);
          data = first.data();
          bytes = static_cast<int>(first.size());
        }
      }
      if (write) {
        int key = clientmgr_is_key_frame(rec->kind, data, bytes) ? 1 : 0;
        if (AVI_write_frame(rec->avi, reinterpret_cast<const char*>(data), bytes, key) != 0)
          write_failed(client, "video");
        else {
          rec->written = true;
          state.video_started.store(1);
        }
      }
    }
  }
  state.video_writing.store(0);
}

void clientmgr_record_audio(rtsp_client* client, const uint8_t* pcm, int len) {
  rtsp_record_state& state = client->record;
  if (!state.avi || !state.active.load()) return;
  state.audio_writing.store(1);
  if (state.video_started.load()) {
    std::lock_guard<std::mutex> lock(state.lock);
    recording* rec = recording_of(client);
    if (rec && state.active.load()) {
      if (AVI_write_audio(rec->avi, reinterpret_cast<const char*>(pcm), len) != 0) write_failed(client, "audio");
      else rec->written = true;
    }
  }
  state.audio_writing.store(0);
}
