#include "sdk/runtime/freed_memory.h"

#include <malloc.h>

namespace zr {

// Every arena's free pages go back, not only the free space at its top.
void ReturnFreedMemory() { malloc_trim(0); }

}  // namespace zr
