// Guest side of the C library's core: data symbols and the kit stubs as the game imports them.
#include <stdint.h>

extern char __sF[];
extern void* stdout;
extern void* stderr;
extern const unsigned char* _ctype_;
extern long timezone;
extern int* __errno(void);
extern float Anzu_GetVersionFloat(void);
extern uint64_t ArSession_create(uint64_t a, uint64_t b);

uint64_t sf_address(void) { return (uint64_t)__sF; }
uint64_t stdout_value(void) { return (uint64_t)stdout; }
uint64_t stderr_value(void) { return (uint64_t)stderr; }
int ctype_entry(int c) { return _ctype_[1 + c]; }
int ctype_of_char(char c) { return _ctype_[1 + c]; }
uint64_t errno_address(void) { return (uint64_t)__errno(); }
void set_errno(int v) { *__errno() = v; }
int get_errno(void) { return *__errno(); }

// S0 holds `preset` on entry; a stub that left V0 alone would hand it back.
int64_t kit_float_times_1000(float preset) { return (int64_t)(Anzu_GetVersionFloat() * 1000.0f); }
uint64_t kit_call(uint64_t a, uint64_t b) { return ArSession_create(a, b); }
