// Damaged files ask for canvas blocks that cannot be had. Under
// AddressSanitizer such a request must come back as a failed allocation, as
// it does without the sanitizer, so that the reader's own failure path runs.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
