// The suppressions of the ThreadSanitizer tree (scripts/tsan.supp), built into every test program of
// that tree: ThreadSanitizer asks the program for them at its start, so a suite run by hand leaves the
// same races to their libraries as CTest's run, without TSAN_OPTIONS naming the file.
extern "C" const char* __tsan_default_suppressions();

extern "C" const char* __tsan_default_suppressions() {
    return
#include "ThreadSanitizerSuppressions.inc"
        ;
}
