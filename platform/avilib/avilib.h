#pragma once
// The AVI writer kit the recorder uses: open an output file, describe the
// video and audio streams, write frames and PCM, close. Standard RIFF AVI with
// an idx1 index, written by libavformat's AVI muxer; frames are stored as
// given (no re-encoding). The header is written with the first frame, so the
// stream descriptions may change until then (the picture size is often known
// only once the first picture was decoded).
//
// What was written reaches the file with the first frame and then at least
// about once a second, always at the end of a frame, with the header's sizes
// and frame counts brought up to date after it: a file whose writer never
// closed it (the process ended, was killed) reads without an error up to
// about its last second. AVI_close finishes it with its index as usual.
// Each such write is synced to the disk in the background about once a
// second, and the finished file once more after AVI_close; no call here waits
// for the disk.

struct avi_t;

// Null when the file cannot be made.
avi_t* AVI_open_output_file(const char* filename);
// Width, height, frames per second and the four-character codec ("H264",
// "DX50" or "MJPG"). Ignored once the header is written.
void AVI_set_video(avi_t* avi, int width, int height, double fps, const char* compressor);
// Channels, sample rate, bits per sample, format (1 = PCM) and the rate in
// kbit/s (kept for the caller's bookkeeping). Ignored once the header is written.
void AVI_set_audio(avi_t* avi, int channels, long rate, int bits, int format, long mp3rate);
// One video frame; `keyframe` marks it as a key frame in the index. 0, or -1
// when no video stream was set, the header cannot be written or the write fails.
int AVI_write_frame(avi_t* avi, const char* data, long bytes, int keyframe);
// PCM bytes (whole sample frames). 0 or -1 as for AVI_write_frame.
int AVI_write_audio(avi_t* avi, const char* data, long bytes);
// Writes the index and closes the file; frees the handle (null is ignored).
// 0, or -1 when the file could not be finished.
int AVI_close(avi_t* avi);

// Frames and audio bytes written so far.
long AVI_video_frames(const avi_t* avi);
long AVI_audio_bytes(const avi_t* avi);

namespace zravi::test {
// The next AVI_write_frame or AVI_write_audio fails (returns -1), once.
void FailNextWrite();
// What was written reaches the file at least every `ms` milliseconds (0:
// after every frame); a negative value restores the default.
void SetCommitInterval(int ms);
}  // namespace zravi::test
