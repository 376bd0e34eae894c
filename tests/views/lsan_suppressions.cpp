// Leaks that LeakSanitizer should not report in the view tests: the system font configuration
// library keeps its allocations until the process ends. Read by LeakSanitizer at start-up.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
