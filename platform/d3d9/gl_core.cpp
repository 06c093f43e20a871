/*
 * Keeps the process-wide state behind the device layer: a map from this layer's X connections to
 * error counts, fed by one installed Xlib error handler, and a list of weak references to live
 * device cores for the test hooks. It also saves and restores a thread's GLX binding, and tears
 * down a core's context and connection. Context currency is guarded by a nesting count under each
 * core's recursive mutex. Formats are looked up in a fixed table.
 */
#include "platform/d3d9/gl_core.h"

#include <algorithm>
#include <map>
#include <vector>

#include "platform/xconn/display_turn.h"

namespace zrd3d {

namespace {

std::mutex g_x_mu;
// Heap-allocated and never destroyed, so it outlives every static destructor that might still
// report an X error.
std::map<Display*, int>* g_displays = new std::map<Display*, int>;
XErrorHandler g_previous_handler = nullptr;
std::once_flag g_handler_once;

// An error on a registered connection only increments its count and returns 0, so Xlib carries on.
// Errors on other connections go to the handler installed before, or are ignored if there was
// none. The lock is dropped before that call.
int OnXError(Display* dpy, XErrorEvent* event) {
  {
    std::lock_guard<std::mutex> lock(g_x_mu);
    auto it = g_displays->find(dpy);
    if (it != g_displays->end()) {
      ++it->second;
      return 0;
    }
  }
  return g_previous_handler ? g_previous_handler(dpy, event) : 0;
}

std::mutex g_cores_mu;
std::vector<std::weak_ptr<Core>>* g_cores = new std::vector<std::weak_ptr<Core>>;

}  // namespace

void InstallXErrorHandler() {
  // call_once keeps a second call from recording OnXError as its own previous handler.
  std::call_once(g_handler_once, [] { g_previous_handler = XSetErrorHandler(OnXError); });
}

// Registering a display again resets its count to zero.
void RegisterDisplay(Display* dpy) {
  std::lock_guard<std::mutex> lock(g_x_mu);
  (*g_displays)[dpy] = 0;
}

void UnregisterDisplay(Display* dpy) {
  std::lock_guard<std::mutex> lock(g_x_mu);
  g_displays->erase(dpy);
}

// Unregistered displays report zero errors.
int TakeXErrors(Display* dpy) {
  std::lock_guard<std::mutex> lock(g_x_mu);
  auto it = g_displays->find(dpy);
  if (it == g_displays->end()) return 0;
  int n = it->second;
  it->second = 0;
  return n;
}

// Expired entries are pruned at each registration, so the list holds only cores alive at that
// moment plus later ones.
void RegisterCore(const std::shared_ptr<Core>& core) {
  std::lock_guard<std::mutex> lock(g_cores_mu);
  g_cores->erase(std::remove_if(g_cores->begin(), g_cores->end(),
                                [](const std::weak_ptr<Core>& w) { return w.expired(); }),
                 g_cores->end());
  g_cores->push_back(core);
}

// Strong references are taken under the lock and fn runs after it is released. fn can therefore
// lock a core's mutex or register a core without deadlock, and each core stays alive during its
// call.
void ForEachCore(void (*fn)(Core*, unsigned), unsigned arg) {
  std::vector<std::shared_ptr<Core>> live;
  {
    std::lock_guard<std::mutex> lock(g_cores_mu);
    for (auto& w : *g_cores)
      if (auto c = w.lock()) live.push_back(c);
  }
  for (auto& c : live) fn(c.get(), arg);
}

SavedBinding::SavedBinding(bool query)
    : queried_(query),
      dpy_(query ? glXGetCurrentDisplay() : nullptr),
      draw_(query ? glXGetCurrentDrawable() : None),
      read_(query ? glXGetCurrentReadDrawable() : None),
      ctx_(query ? glXGetCurrentContext() : nullptr) {}

void SavedBinding::Restore(Display* fallback) const {
  if (!queried_) return;
  // Rebinding with the saved draw and read drawables restores the exact prior binding. If nothing
  // was bound, or rebinding fails, the thread is left with no context current on fallback.
  if (ctx_ && dpy_ && glXMakeContextCurrent(dpy_, draw_, read_, ctx_)) return;
  if (fallback) glXMakeCurrent(fallback, None, nullptr);
}

Core::~Core() {
  GlUse use;
  if (!use.admitted()) return;  // the process exits: its connection and context go with it
  if (dpy) {
    if (ctx) {
      // Unbound first when this thread still has it; another context the
      // thread has current (the application's own) stays bound.
      if (glXGetCurrentContext() == ctx) glXMakeCurrent(dpy, None, nullptr);
      glXDestroyContext(dpy, ctx);
    }
    // Flushes while the display is still registered, so errors from destroying the context are
    // counted and swallowed.
    XSync(dpy, False);
    UnregisterDisplay(dpy);
    zrxconn::CloseDisplay(dpy, GlExitUnderWay);
  }
}

// Members are built in order: use_, then the lock, then saved_, which queries the binding under
// the lock and only when admitted. Only the outermost guard, taking depth from 0 to 1, makes the
// context current; nested guards share its result through current_ok.
Current::Current(Core* core) : core_(core), lock_(core->mu), saved_(use_.admitted()) {
  if (core_->depth++ == 0)
    core_->current_ok = use_.admitted() && glXMakeCurrent(core_->dpy, core_->window, core_->ctx) == True;
}

// Members are destroyed after this body, so the lock is still held here. Only the guard that
// brings depth back to 0 restores the earlier binding.
Current::~Current() {
  if (--core_->depth == 0) {
    saved_.Restore(core_->dpy);
    core_->current_ok = false;
  }
}

// Linear lookup; an absent format gives nullptr, which callers treat as unsupported. needs_gl3 is
// set on the half- and full-float formats.
const FormatInfo* FindFormat(D3DFORMAT format) {
  static const FormatInfo kFormats[] = {
      {D3DFMT_L8, 1, GL_R8, GL_RED, GL_UNSIGNED_BYTE, {GL_RED, GL_RED, GL_RED, GL_ONE}, false},
      {D3DFMT_A8R8G8B8, 4, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
       {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}, false},
      {D3DFMT_X8R8G8B8, 4, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
       {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}, false},
      {D3DFMT_R5G6B5, 2, GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5,
       {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}, false},
      {D3DFMT_X1R5G5B5, 2, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV,
       {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}, false},
      {D3DFMT_A1R5G5B5, 2, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV,
       {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}, false},
      {D3DFMT_A4R4G4B4, 2, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV,
       {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}, false},
      {D3DFMT_G16R16F, 4, GL_RG16F, GL_RG, GL_HALF_FLOAT, {GL_RED, GL_GREEN, GL_ONE, GL_ONE}, true},
      {D3DFMT_A16B16G16R16F, 8, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT,
       {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}, true},
      {D3DFMT_R32F, 4, GL_R32F, GL_RED, GL_FLOAT, {GL_RED, GL_ONE, GL_ONE, GL_ONE}, true},
      {D3DFMT_A32B32G32R32F, 16, GL_RGBA32F, GL_RGBA, GL_FLOAT,
       {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}, true},
  };
  for (const auto& f : kFormats)
    if (f.format == format) return &f;
  return nullptr;
}

}  // namespace zrd3d
