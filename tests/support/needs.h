#pragma once
// A test that needs something of the machine (an X display, ffmpeg, GStreamer's
// RTSP server for /usr/bin/python3, root and nftables, the recorded fixtures)
// skips without it and says what is missing. Under CI=true the run installs
// and starts every one of these, so a missing one fails the test instead: a
// lost package or a dead display must not pass as a green run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace zrtest {

inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

inline ::testing::TestPartResult::Type MissingResult() {
  return UnderCi() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

}  // namespace zrtest

// In a test body or SetUp: `ZR_SKIP_MISSING_IF(!HaveThing()) << "what is missing";`
// returns from it, skipped (failed under CI) with the message, when the
// condition holds. Formed as GTEST_SKIP is, with the result chosen at run time.
#define ZR_SKIP_MISSING_IF(missing)                                                    \
  if (!(missing)) {                                                                    \
  } else                                                                               \
    return ::testing::internal::AssertHelper(::zrtest::MissingResult(), __FILE__,      \
                                             __LINE__, "") = ::testing::Message()
