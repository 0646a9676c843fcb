// The loopback server's library is a prebuilt, uninstrumented shared object:
// ThreadSanitizer cannot see the synchronisation inside it (the inline fast
// path of its function-local statics, for one) and reports races between its
// own worker threads. Only reports with a frame in that library are dropped.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "race:libcpp-httplib.so\n";
}
#endif
