// Android AArch64 stdio, printf, scanf, character-class and wide-character declarations for
// guest fixtures. FILE is opaque: streams are the three 152-byte records of __sF and what
// fopen and fdopen return.
#pragma once
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

// FILE's fields are never declared, so code only ever holds pointers to streams.
typedef struct __sFILE FILE;
typedef long off_t;
// Wide characters are 32-bit, one code point per element.
typedef uint32_t guest_wchar;
// The 8 bytes are opaque. A zero-filled state is the initial shift state.
typedef struct {
    uint8_t bytes[8];
} mbstate_t;

// The three standard streams lie back to back, stdin first, so stderr's record starts at __sF +
// 304.
extern char __sF[];
extern FILE* stdout;
extern FILE* stderr;

#define EOF (-1)
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
// These are the buffering modes setvbuf takes.
#define _IOFBF 0
#define _IOLBF 1
#define _IONBF 2

int* __errno(void);

FILE* fopen(const char* path, const char* mode);
FILE* fdopen(int fd, const char* mode);
int fclose(FILE* stream);
size_t fread(void* buf, size_t size, size_t count, FILE* stream);
size_t fwrite(const void* buf, size_t size, size_t count, FILE* stream);
// buf_size is the size of the object at buf as the compiler knew it, checked against size * count.
size_t __fwrite_chk(const void* buf, size_t size, size_t count, FILE* stream, size_t buf_size);
int fseek(FILE* stream, long offset, int whence);
int fseeko(FILE* stream, off_t offset, int whence);
long ftell(FILE* stream);
off_t ftello(FILE* stream);
void rewind(FILE* stream);
int fflush(FILE* stream);
int feof(FILE* stream);
int ferror(FILE* stream);
void clearerr(FILE* stream);
int fileno(FILE* stream);
char* fgets(char* buf, int size, FILE* stream);
int fputs(const char* text, FILE* stream);
int fputc(int c, FILE* stream);
int getc(FILE* stream);
int ungetc(int c, FILE* stream);
int setvbuf(FILE* stream, char* buf, int mode, size_t size);

int printf(const char* format, ...);
int vprintf(const char* format, va_list ap);
int fprintf(FILE* stream, const char* format, ...);
int vfprintf(FILE* stream, const char* format, va_list ap);
int sprintf(char* buf, const char* format, ...);
int snprintf(char* buf, size_t n, const char* format, ...);
int vsnprintf(char* buf, size_t n, const char* format, va_list ap);
// object_size is buf's known size, or (size_t)-1 when it is unknown.
int __vsnprintf_chk(char* buf, size_t n, int flag, size_t object_size, const char* format, va_list ap);
int __vsprintf_chk(char* buf, int flag, size_t object_size, const char* format, va_list ap);
// The string is allocated into *result and belongs to the caller. The call answers -1 on failure.
int vasprintf(char** result, const char* format, va_list ap);
int puts(const char* text);
void perror(const char* prefix);
int fscanf(FILE* stream, const char* format, ...);

int tolower(int c);
int toupper(int c);
long double wcstold(const guest_wchar* text, guest_wchar** end);
double wcstod(const guest_wchar* text, guest_wchar** end);
float wcstof(const guest_wchar* text, guest_wchar** end);
// A conversion advances *source and answers (size_t)-1 on an invalid sequence.
size_t mbsrtowcs(guest_wchar* dest, const char** source, size_t n, mbstate_t* state);
size_t wcsnrtombs(char* dest, const guest_wchar** source, size_t nwc, size_t n, mbstate_t* state);
