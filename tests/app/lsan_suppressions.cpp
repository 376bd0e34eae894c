// Leaks that are not ours: fontconfig keeps its caches until FcFini, which Qt does not call.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
