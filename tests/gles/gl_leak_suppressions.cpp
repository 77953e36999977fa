// Leaks the sanitizer finds in the graphics stack below the bridge, disregarded by library,
// each for a stated reason. Nothing of the project's own code is suppressed.
extern "C" const char* __lsan_default_suppressions() {
    return
        // Mesa's software driver keeps small per-screen records past eglTerminate.
        "leak:swrast_dri.so\n"
        // SDL's X11 video driver starts D-Bus, whose connection lives until the process ends.
        "leak:libdbus-1.so\n";
}
