// Leaks outside the project's code that the leak checker is told to disregard, by library:
// - fontconfig keeps its default configuration for the life of the process and frees it only in
//   FcFini, which the program never calls (other users of fontconfig may still run at exit);
// - Mesa's software driver keeps small per-screen records past eglTerminate (the shader
//   compiler's, once a test has drawn with a program of its own).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:swrast_dri.so\n"; }
