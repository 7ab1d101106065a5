// Linked into every program of the sanitizer build, so that a test, and any
// program a test starts, runs with these settings however it is started. The
// ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS variables still add to them.

extern "C" {

// Allocation stacks are taken by the frame-pointer walk: the whole walk through
// the unwind tables on every allocation made tests that open an encrypted
// keystore (thousands of allocations in OpenSSL's key derivation) some fifty
// times slower. The walk stops in libraries built without frame pointers
// (OpenSSL), so the report of a leak made there shows where it was allocated
// only with ASAN_OPTIONS=fast_unwind_on_malloc=0; the leak is found either way.
__attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:strict_init_order=1";
}

__attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1";
}

__attribute__((visibility("default"), used)) const char* __lsan_default_options() {
    return "suppressions=\"" DRAVON_LEAK_SUPPRESSIONS "\":print_suppressions=0";
}

}  // extern "C"
