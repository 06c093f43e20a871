/*
 * Checks CDebugClass reporting through a captured event log. Each message is stored with a leading
 * newline and a per-level event id, or id 0 when registry access is denied. Messages are cut at
 * 1023 characters, and LastError appends the system text and code. In console mode the text goes
 * to stdout instead of the log. The fixture turns capture on before each test; afterwards it turns
 * capture off and allows registry access again.
 */
#include "sdk/runtime/debug.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/win32/eventlog.h"

namespace {

struct DebugFixture : ::testing::Test {
  void SetUp() override { zrwin::test::CaptureEventLog(true); }
  void TearDown() override {
    zrwin::test::CaptureEventLog(false);
    // Allowing registry access again keeps a test that denied it from changing the sources of
    // later tests.
    zrwin::test::DenyRegistry(false);
  }
  static std::string Message() { return zrwin::test::LastEventLogMessage(); }
  static DWORD Id() { return zrwin::test::LastEventLogId(); }
};

TEST_F(DebugFixture, RegisteredSourceReportsWithItsEventIds) {
  CDebugClass debug("Application", "D3D Video Render", nullptr);
  ASSERT_TRUE(debug.registered());
  // Each case calls one level through a lambda and checks the id recorded for it. Format arguments
  // are expanded printf-style, so %x gives lower-case hex.
  const struct { void (*report)(IDebug&); DWORD id; const char* text; } cases[] = {
      {[](IDebug& d) { d.Error("m_pDevice->BeginScene() failed!\nhr=%x", 0x8876086cu); },
       0xC00003EAu, "\nm_pDevice->BeginScene() failed!\nhr=8876086c"},
      {[](IDebug& d) { d.Warning("w%d", 2); }, 0x800003E9u, "\nw2"},
      {[](IDebug& d) { d.Information("i%s", "nfo"); }, 1000u, "\ninfo"},
  };
  for (const auto& c : cases) {
    c.report(debug);
    EXPECT_EQ(Id(), c.id);
    EXPECT_EQ(Message(), c.text);
  }
}

TEST_F(DebugFixture, UnregisteredSourceReportsEventZero) {
  zrwin::test::DenyRegistry(true);
  CDebugClass debug("Application", "Denied", "/tmp/messages");
  EXPECT_FALSE(debug.registered());
  debug.Error("lost %d", 1);
  EXPECT_EQ(Id(), 0u);
  EXPECT_EQ(Message(), "\nlost 1");
}

TEST_F(DebugFixture, MessagesAreCutAt1023Characters) {
  CDebugClass debug("Application", "Long", nullptr);
  const std::string long_text(5000, 'a');
  debug.Information("%s", long_text.c_str());
  // The 1023 characters include the leading newline, so 1022 of the 'a's are kept.
  EXPECT_EQ(Message().size(), 1023u);
  EXPECT_EQ(Message()[0], '\n');
}

TEST_F(DebugFixture, LastErrorReportsTheSystemText) {
  CDebugClass debug("Application", "Errors", nullptr);
  debug.LastError(ENOENT, "open");
  EXPECT_EQ(Id(), 0xC00003EAu);
  EXPECT_EQ(Message(), std::string("\nopen: ") + std::strerror(ENOENT) + "\r\nLastErrorCode: 2");

  zrwin::test::CaptureEventLog(true);  // clears the last message
  // Code 0 has no system text, so LastError reports nothing and the cleared message stays empty.
  debug.LastError(0, "none");          // no text for the code: nothing reported
  EXPECT_EQ(Message(), "");
}

TEST_F(DebugFixture, ConsoleFlagPrintsInsteadOfReporting) {
  CDebugClass debug("Application", "Console", nullptr);
  debug.SetConsole(true);
  testing::internal::CaptureStdout();
  debug.Warning("to %s", "console");
  debug.LastError(ENOENT, "open");
  const std::string out = testing::internal::GetCapturedStdout();
  // In console output "open:" has no following space, unlike the event-log text. Nothing reaches
  // the log.
  EXPECT_EQ(out, std::string("\nto console\nopen:") + std::strerror(ENOENT) + "\r\nLastErrorCode: 2");
  EXPECT_EQ(Message(), "");
}

TEST_F(DebugFixture, DummyAndRenderDebugObjects) {
  IDebug* dummy = DummyDebug();
  ASSERT_NE(dummy, nullptr);
  // DummyDebug returns the same object on every call. Its Error and LastError report nothing.
  EXPECT_EQ(DummyDebug(), dummy);
  dummy->Error("nothing %d", 1);
  dummy->LastError(ENOENT, "x");
  EXPECT_EQ(Message(), "");

  EXPECT_EQ(GetRenderDebug(), nullptr);
  CDebugClass render("D3D Video Render", "D3D Video Render", nullptr);
  SetRenderDebug(&render);
  EXPECT_EQ(GetRenderDebug(), &render);
  SetRenderDebug(nullptr);
  EXPECT_EQ(GetRenderDebug(), nullptr);
}

}  // namespace
