// Run-time defaults of every program built with the sanitizers; ASAN_OPTIONS in the
// environment still overrides each of them.
//
// intercept_tls_get_addr=0: up to GCC 13 and LLVM 16 the runtime takes a dynamic
// thread-local block that happens to start 16 bytes into a page for the layout of an
// old glibc, reads a bogus range from the words before it, and the leak check's
// tracer crashes scanning it. A loaded component library's block lands there now and
// then, depending only on the heap's layout. Without the interception the blocks are
// still scanned: they are heap blocks that glibc reaches from each thread's own
// descriptor, so nothing they hold is reported as lost.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
