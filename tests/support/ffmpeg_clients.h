#pragma once
// ffmpeg processes decoding an RTSP stream, as the yardstick benchmarks
// measure the library against.
#include <sys/types.h>

#include <string>
#include <vector>

namespace zrtest {

constexpr const char* kFfmpegPath = "/usr/bin/ffmpeg";

// Starts `n` `ffmpeg INPUT_OPTIONS -rtsp_transport tcp -i URL -t SECONDS
// OUTPUT_OPTIONS -f null -` processes with their output on /dev/null; each
// writes its progress to a file of its own, named into `progress`.
std::vector<pid_t> StartFfmpegClients(const std::string& url, int n, int seconds,
                                      const std::vector<std::string>& input_options,
                                      const std::vector<std::string>& output_options,
                                      std::vector<std::string>* progress);
// The frames a client's progress file last reported (0 when none).
long FfmpegProgressFrames(const std::string& path);

}  // namespace zrtest
