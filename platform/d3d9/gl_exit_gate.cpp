#include "platform/d3d9/gl_exit_gate.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

// glibc's registration of a thread's exit destructor (what thread_local
// objects use). The destructors of the thread calling exit run before every
// exit handler, which is the only step of an exit that comes early enough.
extern "C" int __cxa_thread_atexit_impl(void (*dtor)(void*), void* object, void* dso_symbol);

namespace zrd3d {

namespace {

// The gate: GL uses of the other threads read-lock it, never waiting; the
// exiting main thread write-locks it and never unlocks. Writers first, so that a close waiting
// for the uses in progress already refuses new ones.
// Never freed: glibc calls the close on it when the main thread exits, which
// may come after this library was unloaded.
pthread_rwlock_t* InitGateLock(pthread_rwlock_t* lock) {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(lock, &attr);
  pthread_rwlockattr_destroy(&attr);
  return lock;
}

pthread_rwlock_t* const g_gate = InitGateLock(new pthread_rwlock_t);
// Set on a thread while one of its uses holds the gate's read lock.
thread_local bool t_holds_gate = false;
// Set on the thread whose end closes the gate. It never holds the gate: its
// close must not wait for a use of its own, which an exit begun inside that
// use (from a signal handler, or Xlib's handler of a lost connection) never
// ends. Its uses cannot overlap its own close otherwise, so they only check
// that the gate is still open.
thread_local bool t_closes_gate = false;

// A child of fork has none of the parent's other threads: uses they had in
// progress never end there.
void ResetGateInChild() { InitGateLock(g_gate); }

// Registered when the library is loaded on the main thread (programs linked
// with it). The close is glibc's own write lock (called with the gate as its
// one argument, its result unused), registered against glibc: nothing of
// this library runs at the exit, and the library can still be unloaded.
bool CloseGateAtMainThreadEnd() {
  if (syscall(SYS_gettid) != getpid()) return false;
  auto close = reinterpret_cast<void (*)(void*)>(reinterpret_cast<void (*)()>(&pthread_rwlock_wrlock));
  if (__cxa_thread_atexit_impl(close, g_gate, reinterpret_cast<void*>(&pthread_rwlock_wrlock)) != 0) return false;
  t_closes_gate = true;
  pthread_atfork(nullptr, nullptr, ResetGateInChild);
  return true;
}

[[maybe_unused]] const bool g_close_registered = CloseGateAtMainThreadEnd();

}  // namespace

GlUse::GlUse() {
  if (t_closes_gate) {
    admitted_ = !GlExitUnderWay();
  } else if (t_holds_gate) {
    admitted_ = true;
  } else {
    admitted_ = holds_gate_ = t_holds_gate = pthread_rwlock_tryrdlock(g_gate) == 0;
  }
}

GlUse::~GlUse() {
  if (!holds_gate_) return;
  t_holds_gate = false;
  pthread_rwlock_unlock(g_gate);
}

// A read lock fails once the close has begun, also on a thread that already
// holds one (writers go first).
bool GlExitUnderWay() {
  if (pthread_rwlock_tryrdlock(g_gate) != 0) return true;
  pthread_rwlock_unlock(g_gate);
  return false;
}

}  // namespace zrd3d
