// The GL driver's own share of memory over many plays, without the library:
// each cycle makes the system calls one play's OpenGL renderer makes (an X
// connection, a GL context on a window, a texture drawn and shown, then the
// context destroyed and the connection closed), ZR_CYCLES times (300 by
// default). It reports resident memory after 10 cycles, after 100 and at
// the end; what grows here grows the same way under the library's plays and
// is the driver's, not the library's.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <vector>

#include "tests/support/own_xvfb.h"
#include "tests/support/test_env.h"

// After the rest: X's macros clash with their names.
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

namespace {

int Cycles() {
  const char* text = std::getenv("ZR_CYCLES");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 300;
}

// One play's worth of GL: false when the display offers no GL context.
bool DrawOnce(Window window) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  int attrs[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
  XVisualInfo* vi = glXChooseVisual(dpy, DefaultScreen(dpy), attrs);
  GLXContext ctx = vi ? glXCreateContext(dpy, vi, nullptr, True) : nullptr;
  const bool ok = ctx && glXMakeCurrent(dpy, window, ctx);
  if (ok) {
    std::vector<unsigned> pixels(320 * 240, 0x00336699u);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 320, 240, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    glEnable(GL_TEXTURE_2D);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0), glVertex2f(-1, -1);
    glTexCoord2f(1, 0), glVertex2f(1, -1);
    glTexCoord2f(1, 1), glVertex2f(1, 1);
    glTexCoord2f(0, 1), glVertex2f(-1, 1);
    glEnd();
    glXSwapBuffers(dpy, window);
    glFinish();
    glDeleteTextures(1, &texture);
    glXMakeCurrent(dpy, None, nullptr);
  }
  if (ctx) glXDestroyContext(dpy, ctx);
  if (vi) XFree(vi);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return ok;
}

void BM_GlContextCyclesMemory(benchmark::State& state) {
  zrtest::OwnXvfb xvfb({});  // $DISPLAY names it while it lives
  if (!xvfb.ok()) return state.SkipWithError("no Xvfb");
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return state.SkipWithError("no display");
  const Window window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 320, 240, 0, 0, 0);
  XMapWindow(dpy, window);
  XSync(dpy, False);
  const int cycles = Cycles();
  for (auto _ : state) {
    long at_10 = 0, at_100 = 0;
    bool drawn = true;
    for (int i = 1; i <= cycles && drawn; ++i) {
      drawn = DrawOnce(window);
      if (i == 10) at_10 = zrtest::ProcessRssKb();
      if (i == 100) at_100 = zrtest::ProcessRssKb();
    }
    const long end = zrtest::ProcessRssKb();
    const struct mallinfo2 info = mallinfo2();
    state.counters["cycles"] = cycles;
    state.counters["rss_kb_at_10"] = at_10;
    state.counters["rss_kb_at_100"] = at_100;
    state.counters["rss_kb_end"] = end;
    state.counters["heap_held_kb_end"] = static_cast<double>((info.arena + info.hblkhd) / 1024);
    state.counters["heap_in_use_kb_end"] = static_cast<double>((info.uordblks + info.hblkhd) / 1024);
    if (cycles > 10) state.counters["rss_kb_per_cycle_after_10"] = static_cast<double>(end - at_10) / (cycles - 10);
    if (!drawn) state.SkipWithError("no GL context on the display");
  }
  XCloseDisplay(dpy);
}
BENCHMARK(BM_GlContextCyclesMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
