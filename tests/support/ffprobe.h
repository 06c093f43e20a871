#pragma once
// FFmpeg's command-line tools as checkers of the files the library writes.
#include <string>

namespace zrtest {

// /usr/bin/ffmpeg and /usr/bin/ffprobe are both there.
bool HaveFfmpegTools();
// The standard output of a shell command line.
std::string Shell(const std::string& command);
// The command line "/usr/bin/ffprobe -v error ARGS 'PATH'" (PATH quoted for
// the shell), for callers that pipe it further.
std::string FfprobeCommand(const std::string& args, const std::string& path);
// What that command prints.
std::string Ffprobe(const std::string& args, const std::string& path);
// key=value lines of one stream kind ("v" or "a"): ffprobe with `counting`
// ("-count_frames", "-count_packets", ...) and -show_entries stream=ENTRIES.
std::string ProbeStream(const std::string& path, const char* stream, const char* entries,
                        const char* counting);
// The integer after "key=" in key=value lines, or -1 when absent.
int IntField(const std::string& text, const std::string& key);

}  // namespace zrtest
