// Linked into the window tests of the sanitizer builds. Mesa
// unloads its software GL driver when the last display closes; the blocks
// the driver keeps in its own globals then look leaked, from an unknown
// module that no leak suppression can name. Holding one more reference keeps
// the driver mapped, so those blocks stay reachable and nothing is hidden.
// The ThreadSanitizer build links it too: that sanitizer stops the process
// when a library whose calls it leaves out is unloaded.
#include <dlfcn.h>

namespace {

struct GlDriverPin {
  GlDriverPin() {
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
  }
};

const GlDriverPin pin;

}  // namespace
