// fontconfig keeps its default configuration for the life of the process and frees it only in
// FcFini, which the program never calls (other users of fontconfig may still run at exit): the
// leak checker is told to disregard what fontconfig allocates.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
