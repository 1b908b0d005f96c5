// Only in ThreadSanitizer builds: Debian's libcpp-httplib is not built with
// -fsanitize=thread, so the inline acquire load that guards its
// function-local static regex objects goes unseen, and worker threads reading
// an already initialized static are reported as racing with its
// initialization. Built into the program, so that every run of it under
// ThreadSanitizer (tests of other components included) gets the suppression.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
  return "race:libcpp-httplib.so\n";
}
#endif
