#pragma once
// Keeps this layer out of the GL libraries once the process has begun to
// exit.
//
// A process may end (return from main) while a play still draws. The GL
// libraries free their own state at exit, in exit handlers they register as
// late as their first context or shader, and then in their destructors; a
// drawing thread still calling into them then crashes, and so does a play
// ended from an exit handler. Every use of GL here passes a gate that the
// main thread closes as the first step of its exit, before any exit handler
// runs: the close waits for the other threads' uses in progress, and every
// use after it is refused. An exit may also begin inside a use of the main
// thread itself (a signal handler calling exit, or Xlib's handler of a lost
// server connection): that use never goes on, and the close does not wait
// for it.

namespace zrd3d {

// One thread's use of the GL libraries; a use nested in an admitted one is
// admitted with it. It never waits.
class GlUse {
public:
  GlUse();
  ~GlUse();
  GlUse(const GlUse&) = delete;
  GlUse& operator=(const GlUse&) = delete;
  // False once the process exits: the use then calls nothing of GLX (nor X
  // on a connection that GL uses), and the GL calls it makes anyway reach no
  // context (this layer's threads have none current outside a use; an
  // application thread's own context excepted).
  bool admitted() const { return admitted_; }

private:
  bool admitted_ = false;
  bool holds_gate_ = false;  // this use holds the thread's admission
};

// True once the main thread's exit has begun: a use that would wait for
// another thread (a lock another thread may hold for good) gives up then.
bool GlExitUnderWay();

}  // namespace zrd3d
