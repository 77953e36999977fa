// Guest side of the stdio tests: streams over the layered file system, the standard stream
// records, and the printf family's stream, heap and fortified forms.
#include "guest_stdio.h"

FILE* std_stream(int i) { return (FILE*)(__sF + 152 * i); }
int guest_errno(void) { return *__errno(); }
void set_guest_errno(int v) { *__errno() = v; }

// A whole file through a stream: its size from fseek and ftell, then fread.
long slurp(const char* path, char* out, long cap) {
    FILE* f = fopen(path, "rbe");
    if (!f) return -*__errno();
    if (fseek(f, 0, SEEK_END) != 0) return -1000;
    long size = ftell(f);
    rewind(f);
    if (size > cap) size = cap;
    size_t got = fread(out, 1, (size_t)size, f);
    int at_end = getc(f) == EOF && feof(f) && !ferror(f);
    fclose(f);
    return at_end ? (long)got : -2000;
}

// Appends through "a": the file keeps what it had.
int append_text(const char* path, const char* text) {
    FILE* f = fopen(path, "a");
    if (!f) return -*__errno();
    int r = fputs(text, f);
    return fclose(f) == 0 && r >= 0 ? 0 : -3000;
}

// Patches bytes in place through "r+b".
int patch_at(const char* path, long offset, const char* bytes, size_t n) {
    FILE* f = fopen(path, "r+b");
    if (!f) return -*__errno();
    if (fseeko(f, offset, SEEK_SET) != 0) return -1000;
    size_t put = fwrite(bytes, 1, n, f);
    return fclose(f) == 0 && put == n ? 0 : -3000;
}

// Creates a file through "w" with a few stream writes.
int write_new(const char* path, const char* mode) {
    FILE* f = fopen(path, mode);
    if (!f) return -*__errno();
    fputc('<', f);
    fprintf(f, "%d|%s|%.2f", 42, "text", 2.5);
    fputc('>', f);
    return fclose(f);
}

// Lower-cases a file until EOF: tolower(EOF) must stay EOF or the loop never ends.
int lower_copy(const char* path, char* out, int cap) {
    FILE* f = fopen(path, "r");
    if (!f) return -*__errno();
    int n = 0, c;
    while ((c = tolower(getc(f))) != EOF && n < cap - 1) out[n++] = (char)c;
    out[n] = 0;
    fclose(f);
    return n;
}

// Lines through fgets, with one character pushed back first.
int count_lines(const char* path) {
    FILE* f = fopen(path, "r");
    if (!f) return -*__errno();
    char line[64];
    int first = getc(f);
    if (ungetc(first, f) != first) return -1000;
    int n = 0;
    while (fgets(line, sizeof(line), f)) ++n;
    fclose(f);
    return n;
}

// fscanf from a file.
int scan_file(const char* path, int* number, char* word, long double* value) {
    FILE* f = fopen(path, "r");
    if (!f) return -*__errno();
    int r = fscanf(f, "%d %15s %Lf", number, word, value);
    fclose(f);
    return r;
}

int say_printf(int a, double b, const char* s) { return printf("printf %d %.1f %s\n", a, b, s); }
int say_vprintf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = vprintf(format, ap);
    va_end(ap);
    return r;
}
int say_fprintf(FILE* f, int v) { return fprintf(f, "fprintf %d\n", v); }
int say_vfprintf(FILE* f, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = vfprintf(f, format, ap);
    va_end(ap);
    return r;
}
int say_sprintf(char* buf, int v, const uint64_t* long_double_bits) {
    long double ld;
    __builtin_memcpy(&ld, long_double_bits, sizeof(ld));
    return sprintf(buf, "[%05d|%.3Lf]", v, ld);
}
int say_vasprintf(char** out, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = vasprintf(out, format, ap);
    va_end(ap);
    return r;
}
int say_vsnprintf_chk(char* buf, size_t n, size_t object_size, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = __vsnprintf_chk(buf, n, 0, object_size, format, ap);
    va_end(ap);
    return r;
}
int say_vsprintf_chk(char* buf, size_t object_size, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = __vsprintf_chk(buf, 0, object_size, format, ap);
    va_end(ap);
    return r;
}
