// SPDX-License-Identifier: Apache-2.0
// Default options of the sanitizer runtimes, built into every program of a
// sanitizer build (TRESSEL_SANITIZE), so that tests, the batch driver and the
// fuzzers behave alike however they are started: any report ends the program
// with a failure, and ThreadSanitizer reads the suppressions for Qt's own
// and GLib's synchronisation (tests/tsan.supp says why). Options in the environment
// (ASAN_OPTIONS, ...) still override these.

extern "C" {

__attribute__((used, visibility("default"))) const char* __asan_default_options()
{
    return "detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1";
}

__attribute__((used, visibility("default"))) const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

__attribute__((used, visibility("default"))) const char* __tsan_default_options()
{
    return "halt_on_error=1:second_deadlock_stack=1:suppressions=" TRESSEL_TSAN_SUPPRESSIONS;
}

}  // extern "C"
