// Leaks the sanitizer finds below the toolkits, disregarded by library, each for a stated reason.
// Nothing of the project's own code is suppressed.
extern "C" const char* __lsan_default_suppressions() {
    return
        // fontconfig keeps its configuration until FcFini, which nothing calls; GTK lays text out
        // through it.
        "leak:libfontconfig.so\n"
        // SDL's X11 video driver starts D-Bus, whose connection lives until the process ends.
        "leak:libdbus-1.so\n";
}
