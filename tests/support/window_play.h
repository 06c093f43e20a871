#pragma once
// What a play into a test window needs besides the window: an exports
// session recording the play events and a simulated camera. The camera stops
// before the session ends (members in that order).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "include/ZROnvif.h"
#include "tests/support/play_events.h"
#include "tests/support/rtsp_simcam.h"

namespace zrtest {

class WindowPlay {
public:
  WindowPlay() : session_(&events_), camera_(std::vector<std::string>{}) {}

  bool ok() const { return session_.ok() && camera_.port() > 0; }
  // A play of the camera's H.264 stream into the window, whose renderer has
  // opened (a test failure when it did not).
  ZRHandle Start(intptr_t window) {
    const ZRHandle play = ZRCliStartPlayUrl(camera_.url("/h264").c_str(), "", "", "", window);
    EXPECT_NE(play, 0);
    EXPECT_TRUE(events_.Wait(play, ZR_EV_RENDER_OPENED, 15000));
    return play;
  }

private:
  PlayEvents events_;
  ExportsSession session_;
  SimRtsp camera_;
};

}  // namespace zrtest
