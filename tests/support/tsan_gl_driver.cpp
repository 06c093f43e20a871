// Linked into the window tests of the ThreadSanitizer build only. Mesa's
// software GL driver (and the LLVM it compiles its shaders with) is not
// instrumented and orders its own threads with futexes the sanitizer cannot
// see; the mutexes and memory those threads share then look raced or taken
// in both orders. Calls made from inside the driver are left out; everything
// the library itself does stays checked.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "called_from_lib:swrast_dri.so\n"
         "called_from_lib:libLLVM\n"
         // Its shader JIT registers unwind tables under the unwinder's own lock,
         // which the sanitizer then reports as taken twice.
         "called_from_lib:libgcc_s.so\n";
}
