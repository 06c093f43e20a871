/*
 * Builds ffprobe command lines, runs them through the shell and pulls integers out of the
 * key=value text they print. ProbeStream builds the arguments and calls Ffprobe, which joins
 * FfprobeCommand and Shell. Only the path is quoted; the arguments are passed to the shell as they
 * are.
 */
#include "tests/support/ffprobe.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace zrtest {

namespace {

// Wraps the text in single quotes and turns each embedded ' into '\'' (close, escaped quote,
// reopen): a'b becomes 'a'\''b'.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

bool HaveFfmpegTools() {
  return access("/usr/bin/ffmpeg", X_OK) == 0 && access("/usr/bin/ffprobe", X_OK) == 0;
}

std::string Shell(const std::string& command) {
  std::string out;
  // Only stdout is captured; the output is returned whatever the command's exit status.
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string FfprobeCommand(const std::string& args, const std::string& path) {
  return "/usr/bin/ffprobe -v error " + args + " " + ShellQuoted(path);
}

std::string Ffprobe(const std::string& args, const std::string& path) {
  return Shell(FfprobeCommand(args, path));
}

std::string ProbeStream(const std::string& path, const char* stream, const char* entries,
                        const char* counting) {
  return Ffprobe(std::string(counting) + " -select_streams " + stream + " -show_entries stream=" +
                     entries + " -of default=noprint_wrappers=1",
                 path);
}

int IntField(const std::string& text, const std::string& key) {
  size_t at = text.find(key + "=");
  // Uses the first "key=" found. atoi gives 0 for a value that is not a number, so 0 cannot be
  // told apart from a bad value.
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size() + 1);
}

}  // namespace zrtest
