#pragma once
// One device's X connection and GL context, and the guard that makes the
// context current on the calling thread for one call.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/gl_exit_gate.h"

namespace zrd3d {

enum class LostState { kNone, kLost, kNotReset };

struct Core {
  Display* dpy = nullptr;
  GLXContext ctx = nullptr;
  Window window = 0;
  std::recursive_mutex mu;
  int depth = 0;  // nesting of Current guards, under mu
  bool current_ok = false;
  // Default-pool resources and state blocks the application still holds.
  std::atomic<int> live_default{0};
  LostState lost = LostState::kNone;  // under mu
  unsigned lost_checks = 0;           // under mu

  ~Core();
};

// The calling thread's GLX binding (display, draw and read drawables,
// context) as found on entry: this layer's calls run on the application's
// threads, and an application's own context must be current again when they
// return. With no binding found, restoring releases whatever is current.
class SavedBinding {
public:
  // Nothing is queried (nor restored) unless `query`.
  explicit SavedBinding(bool query);
  void Restore(Display* fallback) const;

private:
  bool queried_;
  Display* dpy_;
  GLXDrawable draw_;
  GLXDrawable read_;
  GLXContext ctx_;
};

// Locks the core and makes its context current until the end of the scope;
// the outermost guard puts back the binding the thread had before it.
class Current {
public:
  explicit Current(Core* core);
  ~Current();
  Current(const Current&) = delete;
  Current& operator=(const Current&) = delete;
  bool ok() const { return core_->current_ok; }
  // False once the process exits: nothing is made current (see GlUse).
  bool admitted() const { return use_.admitted(); }

private:
  GlUse use_;
  Core* core_;
  std::unique_lock<std::recursive_mutex> lock_;
  SavedBinding saved_;  // used by the outermost guard only
};

// Installs (once) an X error handler that swallows errors on this layer's own
// connections, so a window destroyed under a device fails calls instead of
// ending the process.
void InstallXErrorHandler();
void RegisterDisplay(Display* dpy);
void UnregisterDisplay(Display* dpy);
// Errors seen on dpy since the last call (and clears the count).
int TakeXErrors(Display* dpy);

// Every live core (for the lost-device hook).
void RegisterCore(const std::shared_ptr<Core>& core);
void ForEachCore(void (*fn)(Core*, unsigned), unsigned arg);

// Pixel layout of a format in memory and in GL.
struct FormatInfo {
  D3DFORMAT format;
  UINT bytes;
  GLenum internal;
  GLenum gl_format;
  GLenum gl_type;
  GLint swizzle[4];
  bool needs_gl3;
};
const FormatInfo* FindFormat(D3DFORMAT format);

// A D3DCOLOR (A8R8G8B8) as GL's red, green, blue, alpha.
inline void ColorOf(D3DCOLOR c, float out[4]) {
  out[0] = ((c >> 16) & 0xFF) / 255.0f;
  out[1] = ((c >> 8) & 0xFF) / 255.0f;
  out[2] = (c & 0xFF) / 255.0f;
  out[3] = ((c >> 24) & 0xFF) / 255.0f;
}

}  // namespace zrd3d
