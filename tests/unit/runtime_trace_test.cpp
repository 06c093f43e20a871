// The library's one trace function: one whole line per call to the debug
// object, the lower layers' debugger output included, nothing on the
// application's standard output or error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/eventlog.h"
#include "sdk/runtime/trace.h"
#include "tests/support/trace_capture.h"

namespace {

TEST(Trace, OneWholeLinePerCallTextUnchanged) {
  zrtest::TraceCapture trace;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  zr_trace("No result\n");
  zr_trace("s:%d ", 5);
  zr_trace("Error in xmlXPathEvalExpression\r\n");
  OutputDebugString("getaddrinfo fail");  // a lower layer's debugger output
  OutputDebugString("d3d9: pixel shader: 0:1: error\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(trace.lines(),
            (std::vector<std::string>{"No result", "s:5 ", "Error in xmlXPathEvalExpression",
                                      "getaddrinfo fail", "d3d9: pixel shader: 0:1: error"}));
}

TEST(Trace, LongLinesAreCutNotOverrun) {
  zrtest::TraceCapture trace;
  zr_trace("%s", std::string(5000, 'x').c_str());
  ASSERT_EQ(trace.lines().size(), 1u);
  EXPECT_EQ(trace.lines()[0], std::string(1023, 'x'));
}

TEST(Trace, WithoutACaptureTheSettingsObjectIsUsed) {
  // Unset: the silent object, and nothing printed.
  const char* mode = std::getenv("ZRONVIF_DEBUG_OUTPUT");
  if (mode && *mode) GTEST_SKIP() << "ZRONVIF_DEBUG_OUTPUT is set here";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  zr_trace("No result\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(zr_trace_debug(), DummyDebug());
}

}  // namespace
