// Guest side of the string, memory-search and conversion family, each name called through
// its import, and the errno idioms guest code uses around conversions.
#include <stddef.h>
#include <stdint.h>

// Prototypes are written by hand, so each wrapper's call uses exactly these argument types. The
// _chk forms also carry the sizes that a fortified caller would know.
extern void* memchr(const void* s, int c, size_t n);
extern void* memrchr(const void* s, int c, size_t n);
extern size_t strnlen(const char* s, size_t n);
extern int strcasecmp(const char* a, const char* b);
extern char* strcpy(char* d, const char* s);
extern char* __strcpy_chk(char* d, const char* s, size_t d_size);
extern char* strncpy(char* d, const char* s, size_t n);
extern char* __strncpy_chk(char* d, const char* s, size_t n, size_t d_size);
extern char* __strncpy_chk2(char* d, const char* s, size_t n, size_t d_size, size_t s_size);
extern char* strcat(char* d, const char* s);
extern char* __strcat_chk(char* d, const char* s, size_t d_size);
extern char* strchr(const char* s, int c);
extern char* __strchr_chk(const char* s, int c, size_t s_size);
extern char* strrchr(const char* s, int c);
extern char* __strrchr_chk(const char* s, int c, size_t s_size);
extern char* strstr(const char* s, const char* needle);
extern char* strpbrk(const char* s, const char* set);
extern size_t strspn(const char* s, const char* set);
extern size_t strcspn(const char* s, const char* set);
extern char* strdup(const char* s);
extern char* strtok(char* s, const char* delimiters);
extern char* strtok_r(char* s, const char* delimiters, char** position);
extern char* strerror(int error);
extern int strerror_r(int error, char* buffer, size_t size);
extern char* basename(const char* path);
extern int atoi(const char* s);
extern long atol(const char* s);
extern double atof(const char* s);
extern long strtol(const char* s, char** end, int base);
extern long long strtoll(const char* s, char** end, int base);
extern long long strtoll_l(const char* s, char** end, int base, void* locale);
extern unsigned long strtoul(const char* s, char** end, int base);
extern unsigned long long strtoull(const char* s, char** end, int base);
extern unsigned long long strtoull_l(const char* s, char** end, int base, void* locale);
extern double strtod(const char* s, char** end);
extern float strtof(const char* s, char** end);
extern long double strtold(const char* s, char** end);
extern long double strtold_l(const char* s, char** end, void* locale);
extern void free(void* p);
extern int* __errno(void);

void* t_memchr(const void* s, int c, size_t n) { return memchr(s, c, n); }
void* t_memrchr(const void* s, int c, size_t n) { return memrchr(s, c, n); }
size_t t_strnlen(const char* s, size_t n) { return strnlen(s, n); }
int t_strcasecmp(const char* a, const char* b) { return strcasecmp(a, b); }
char* t_strcpy(char* d, const char* s) { return strcpy(d, s); }
// size is the destination's object size, passed on unchanged so that the test chooses it directly.
char* t_strcpy_chk(char* d, const char* s, size_t size) { return __strcpy_chk(d, s, size); }
char* t_strncpy(char* d, const char* s, size_t n) { return strncpy(d, s, n); }
char* t_strncpy_chk(char* d, const char* s, size_t n, size_t size) { return __strncpy_chk(d, s, n, size); }
// This form takes two bounds, the destination size and the source size, and both come straight
// from the caller.
char* t_strncpy_chk2(char* d, const char* s, size_t n, size_t d_size, size_t s_size) {
    return __strncpy_chk2(d, s, n, d_size, s_size);
}
char* t_strcat(char* d, const char* s) { return strcat(d, s); }
char* t_strcat_chk(char* d, const char* s, size_t size) { return __strcat_chk(d, s, size); }
char* t_strchr(const char* s, int c) { return strchr(s, c); }
// size bounds the string s, so the test can give a bound shorter or longer than the string itself.
char* t_strchr_chk(const char* s, int c, size_t size) { return __strchr_chk(s, c, size); }
char* t_strrchr(const char* s, int c) { return strrchr(s, c); }
char* t_strrchr_chk(const char* s, int c, size_t size) { return __strrchr_chk(s, c, size); }
char* t_strstr(const char* s, const char* needle) { return strstr(s, needle); }
char* t_strpbrk(const char* s, const char* set) { return strpbrk(s, set); }
size_t t_strspn(const char* s, const char* set) { return strspn(s, set); }
size_t t_strcspn(const char* s, const char* set) { return strcspn(s, set); }
// t_strdup and t_free let the test get a copy and hand it back to the same guest free.
char* t_strdup(const char* s) { return strdup(s); }
void t_free(void* p) { free(p); }
// strtok keeps its position between calls, and a null s continues the previous string; t_strtok_r
// keeps that position in *position instead.
char* t_strtok(char* s, const char* delimiters) { return strtok(s, delimiters); }
char* t_strtok_r(char* s, const char* delimiters, char** position) { return strtok_r(s, delimiters, position); }
char* t_strerror(int error) { return strerror(error); }
int t_strerror_r(int error, char* buffer, size_t size) { return strerror_r(error, buffer, size); }
char* t_basename(const char* path) { return basename(path); }
int t_atoi(const char* s) { return atoi(s); }
long t_atol(const char* s) { return atol(s); }
long t_strtol(const char* s, char** end, int base) { return strtol(s, end, base); }
long long t_strtoll(const char* s, char** end, int base) { return strtoll(s, end, base); }
// Every _l wrapper passes the same fixed locale argument, so a test can compare each one with its
// plain form on the same input.
long long t_strtoll_l(const char* s, char** end, int base) { return strtoll_l(s, end, base, (void*)4097); }
unsigned long t_strtoul(const char* s, char** end, int base) { return strtoul(s, end, base); }
unsigned long long t_strtoull(const char* s, char** end, int base) { return strtoull(s, end, base); }
unsigned long long t_strtoull_l(const char* s, char** end, int base) { return strtoull_l(s, end, base, (void*)4097); }

// Floating results come back as their bits.
uint64_t t_atof(const char* s) {
    double d = atof(s);
    uint64_t bits;
    // memcpy moves the bytes without any conversion, so 1.5 comes back as 0x3FF8000000000000 and
    // the two zeros stay distinct.
    __builtin_memcpy(&bits, &d, sizeof(bits));
    return bits;
}
uint64_t t_strtod(const char* s, char** end) {
    double d = strtod(s, end);
    uint64_t bits;
    __builtin_memcpy(&bits, &d, sizeof(bits));
    return bits;
}
uint32_t t_strtof(const char* s, char** end) {
    float f = strtof(s, end);
    uint32_t bits;
    // The same byte copy for a float: 2.5 comes back as 0x40200000.
    __builtin_memcpy(&bits, &f, sizeof(bits));
    return bits;
}
void t_strtold(const char* s, char** end, uint64_t out[2]) {
    long double v = strtold(s, end);
    // The whole 16 bytes of the long double are copied, so out must have room for both uint64_t
    // words.
    __builtin_memcpy(out, &v, 16);
}
void t_strtold_l(const char* s, char** end, uint64_t out[2]) {
    long double v = strtold_l(s, end, (void*)4097);
    __builtin_memcpy(out, &v, 16);
}

// errno = 0; strtol(...); errno == ERANGE, as guest code checks a conversion.
int strtol_errno(const char* s, int base) {
    *__errno() = 0;
    // volatile keeps the call even though its value is unused, so the errno read next is the one
    // this call left.
    volatile long v = strtol(s, 0, base);
    (void)v;
    // errno was zeroed first, so "99999999999999999999" in base 10 returns ERANGE and "12" returns
    // 0.
    return *__errno();
}
int strtoull_errno(const char* s) {
    *__errno() = 0;
    volatile unsigned long long v = strtoull(s, 0, 10);
    (void)v;
    return *__errno();
}
int strtod_errno(const char* s) {
    *__errno() = 0;
    // Overflow such as "1e999" makes strtod set ERANGE; an input in range leaves the zero written
    // above.
    volatile double v = strtod(s, 0);
    (void)v;
    return *__errno();
}
// A successful conversion leaves errno as it was.
int errno_after_good_conversions(int before) {
    *__errno() = before;
    // Four good conversions in a row. If any of them wrote errno, the result would differ from
    // before, so an input of 7 would not come back as 7.
    volatile long a = strtol("42", 0, 10);
    volatile double b = strtod("1.5", 0);
    volatile float c = strtof("2.5", 0);
    volatile unsigned long long d = strtoull("7", 0, 10);
    (void)a, (void)b, (void)c, (void)d;
    return *__errno();
}
