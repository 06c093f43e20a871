// Render-type choice, the factory, release, probe and the on-screen text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/render/video_render_stand.h"
#include "tests/unit/render_test_util.h"

namespace {

using rendertest::TestRender;

// CreateVideoRender makes a renderer only for the type constants; 0, -1 and 100 give nullptr, and
// VIDEO_RENDER_DDRAW yields a CCliVideoRenderStand.
TEST(RenderFactory, TypesOutsideTheTableMakeNoRenderer) {
  // Window 0 is no window: no renderer can be probed on it.
  EXPECT_EQ(DetectVideoRenderType(0), -1);
  for (int type : {0, -1, 100}) {
    EXPECT_EQ(CreateVideoRender(nullptr, type), nullptr) << type;
  }
  // Pins the numeric values of both type constants, so a change to either fails here.
  EXPECT_EQ(VIDEO_RENDER_D3D, 0x4FFF);
  EXPECT_EQ(VIDEO_RENDER_DDRAW, 0x4FF);
  CCliVideoRenderBase* stand = CreateVideoRender(nullptr, VIDEO_RENDER_DDRAW);
  EXPECT_NE(dynamic_cast<CCliVideoRenderStand*>(stand), nullptr);
  ReleaseVideoRender(stand);
}

// ReleaseVideoRender returns 0 for nullptr. For a renderer it calls Close before deleting it, as
// the log order open, close, delete shows.
TEST(RenderFactory, ReleaseClosesThenDeletes) {
  EXPECT_EQ(ReleaseVideoRender(nullptr), 0);
  std::vector<std::string> log;
  auto* render = new TestRender(nullptr, &log);
  ASSERT_EQ(render->Open(0, 320, 240, VIDEO_RENDER_D3D, 1, 0), 0);
  EXPECT_EQ(render->GetWidth(), 320);
  EXPECT_EQ(render->GetHeight(), 240);
  EXPECT_EQ(ReleaseVideoRender(render), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"open", "close", "delete"}));
}

// Probe opens with width, height and type all 100, option1 1 and option2 0, then closes straight
// away whether or not Open succeeded. It returns true only when Open returned 0. Afterwards the
// renderer is closed, so CapturePicture fails with -1.
TEST(RenderBase, ProbeOpensA100By100PictureAndClosesAtOnce) {
  for (int open_result : {0, 0x12001, -9}) {
    std::vector<std::string> log;
    TestRender render(nullptr, &log);
    render.open_result = open_result;
    EXPECT_EQ(render.Probe(0x1234), open_result == 0);
    EXPECT_EQ(log, (std::vector<std::string>{"open", "close"}));
    const int want[5] = {100, 100, 100, 1, 0};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(render.last_open_args[k], want[k]);
    EXPECT_FALSE(render.IsOpened());
    EXPECT_EQ(render.CapturePicture("/tmp/x.jpg"), -1);
  }
}

// SetOSD copies at most 255 characters and keeps a NUL at index 255, so a 300-character text comes
// back as 255.
TEST(RenderBase, OsdTextKeepsAtMost255Characters) {
  TestRender render(nullptr);
  EXPECT_EQ(render.SetOSD(std::string(300, 'a').c_str(), 2, 10, 20), 0);
  CCliVideoRenderBase::OsdState osd = render.GetOSD();
  EXPECT_EQ(std::string(osd.text), std::string(255, 'a'));
  EXPECT_EQ(osd.text[255], '\0');
  EXPECT_EQ(osd.mode, 2);
  EXPECT_EQ(osd.x, 10);
  EXPECT_EQ(osd.y, 20);

  // A shorter text leaves nothing of the longer one behind.
  EXPECT_EQ(render.SetOSD("cam 1", 0, 1, 2), 0);
  osd = render.GetOSD();
  EXPECT_EQ(std::string(osd.text), "cam 1");
  // Every byte up to the end of the text buffer is checked, not just the one after "cam 1".
  for (size_t k = 5; k < sizeof osd.text; ++k) ASSERT_EQ(osd.text[k], '\0') << k;

  // A null text is accepted and leaves the text empty.
  EXPECT_EQ(render.SetOSD(nullptr, 1, 0, 0), 0);
  EXPECT_EQ(std::string(render.GetOSD().text), "");
}

}  // namespace
