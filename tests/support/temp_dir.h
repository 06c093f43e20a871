#pragma once
// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when
// the holder goes.
#include <string>

namespace zrtest {

class TempDir {
public:
  // `prefix` starts the folder's name ("zr_codec" gives /tmp/zr_codec_XXXXXX).
  explicit TempDir(const std::string& prefix = "zr_test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // False when the folder could not be made; path() is "" then.
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

}  // namespace zrtest
