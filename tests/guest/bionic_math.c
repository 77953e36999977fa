// Guest side of the maths family: each name through its import, results returned as bits.
#include <stdint.h>

// Wraps each imported maths function in an exported t_ function that calls it once and returns the
// result's raw bits instead of the floating value. A caller can then compare results bit for bit,
// sign of zero and NaN payloads included. The D1, D2, F1 and F2 macros generate the one- and
// two-argument wrappers. The rest are written out by hand where an output pointer or a different
// argument order is involved.
extern double sin(double);
extern double cos(double);
extern double acos(double);
extern double atan2(double, double);
extern double pow(double, double);
extern double log(double);
extern double exp2(double);
extern double fmod(double, double);
extern double ldexp(double, int);
extern double frexp(double, int*);
extern double modf(double, double*);
extern float sinf(float);
extern float cosf(float);
extern float tanf(float);
extern float asinf(float);
extern float acosf(float);
extern float atanf(float);
extern float atan2f(float, float);
extern float powf(float, float);
extern float logf(float);
extern float log10f(float);
extern float expf(float);
extern float exp2f(float);
extern float fmodf(float, float);
extern float modff(float, float*);
extern float nextafterf(float, float);
extern void sincosf(float, float*, float*);
extern int rand(void);
extern void srand(unsigned start);

// Copies the bytes rather than converting, so the exact bit pattern comes back; FBits does the
// same for floats.
static uint64_t DBits(double d) {
    uint64_t b;
    __builtin_memcpy(&b, &d, sizeof(b));
    return b;
}
static uint32_t FBits(float f) {
    uint32_t b;
    __builtin_memcpy(&b, &f, sizeof(b));
    return b;
}

// For example, D1(sin) defines uint64_t t_sin(double x) returning DBits(sin(x)).
#define D1(name) \
    uint64_t t_##name(double x) { return DBits(name(x)); }
#define D2(name) \
    uint64_t t_##name(double x, double y) { return DBits(name(x, y)); }
#define F1(name) \
    uint32_t t_##name(float x) { return FBits(name(x)); }
#define F2(name) \
    uint32_t t_##name(float x, float y) { return FBits(name(x, y)); }

D1(sin)
D1(cos)
D1(acos)
D2(atan2)
D2(pow)
D1(log)
D1(exp2)
D2(fmod)
F1(sinf)
F1(cosf)
F1(tanf)
F1(asinf)
F1(acosf)
F1(atanf)
F2(atan2f)
F2(powf)
F1(logf)
F1(log10f)
F1(expf)
F1(exp2f)
F2(fmodf)
F2(nextafterf)

uint64_t t_ldexp(int exponent, double x) { return DBits(ldexp(x, exponent)); }
// The exponent goes out through the caller's pointer; only the fraction returns as bits.
uint64_t t_frexp(double x, int* exponent) { return DBits(frexp(x, exponent)); }
uint64_t t_modf(double x, double* integral) { return DBits(modf(x, integral)); }
uint32_t t_modff(float x, float* integral) { return FBits(modff(x, integral)); }
// Both results come back only through s and c.
void t_sincosf(float x, float* s, float* c) { sincosf(x, s, c); }
int t_rand(void) { return rand(); }
void t_srand(unsigned start) { srand(start); }
