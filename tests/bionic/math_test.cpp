// Maths and pseudo-random numbers, called through a fixture's imports and compared with the
// host's own results.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "bionic_harness.h"

namespace {

using tvn_test::BionicHarness;

// Boots the "bionic_math" fixture. D and F call one of its symbols with floating arguments kept
// apart from the integer arguments, then turn the raw returned register bits back into a host
// double or float.
struct MathHarness : BionicHarness {
    MathHarness() { Boot({"bionic_math"}); }
    // The integer list comes first in the call and the floating list second. The returned 64-bit
    // word holds the double's bit pattern, not a converted value.
    double D(const std::string& fn, std::initializer_list<double> args, std::initializer_list<uint64_t> ints = {}) {
        return ToDouble(cpu.CallGuestWithFloats(Sym(fn), ints, args));
    }
    // Only the low 32 bits of the returned word are kept before they are reinterpreted, because a
    // single-precision result fills only that part of the register.
    float F(const std::string& fn, std::initializer_list<float> args, std::initializer_list<uint64_t> ints = {}) {
        return ToFloat(static_cast<uint32_t>(cpu.CallGuestWithF32(Sym(fn), ints, args)));
    }
    // Copies bits instead of converting the value, so the pattern 0x3FF0000000000000 comes back as
    // 1.0 rather than as a huge integer.
    static double ToDouble(uint64_t bits) {
        double d;
        std::memcpy(&d, &bits, sizeof(d));
        return d;
    }
    static float ToFloat(uint32_t bits) {
        float f;
        std::memcpy(&f, &bits, sizeof(f));
        return f;
    }
};

// Passes a host address as a plain integer argument. The out-parameter tests depend on the guest
// writing through exactly this address into host memory.
uint64_t A(const void* p) { return reinterpret_cast<uint64_t>(p); }

// Distance in units in the last place; NaNs are equal to NaNs only.
template <typename T>
int64_t UlpDistance(T a, T b) {
    // A single NaN yields INT64_MAX, so any check against a 1-ULP bound fails. Two NaNs count as a
    // match whatever their payloads.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : INT64_MAX;
    // Catches +0 against -0. They compare equal, but their bit patterns would otherwise be mapped
    // a distance of 1 apart.
    if (a == b) return 0;
    using Bits = std::conditional_t<sizeof(T) == 8, int64_t, int32_t>;
    Bits x, y;
    std::memcpy(&x, &a, sizeof(T));
    std::memcpy(&y, &b, sizeof(T));
    // Map to a monotonic integer line.
    if (x < 0) x = std::numeric_limits<Bits>::min() - x;
    if (y < 0) y = std::numeric_limits<Bits>::min() - y;
    // Widening to int64 first makes every float distance exact.
    return std::llabs(static_cast<int64_t>(x) - static_cast<int64_t>(y));
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Each guest double function must land within 1 ULP of the host's own result. The inputs include
// both zeros, infinities, NaN, subnormal-range and out-of-domain values, where both sides return
// NaN.
TEST(BionicMaths, DoubleFunctionsMatchTheHost) {
    MathHarness h;
    const struct {
        const char* fn;
        double (*host)(double);
    } unary[] = {{"t_sin", std::sin}, {"t_cos", std::cos}, {"t_acos", std::acos}, {"t_log", std::log},
                 {"t_exp2", std::exp2}};
    // Examples: log(-0.75) and acos(-1e6) are NaN on both sides, exp2(700.0) is finite but large,
    // and 1e-300 probes tiny arguments.
    const double inputs[] = {0.0, -0.0, 0.5, -0.75, 1.0, 3.141592653589793, 1e-300, 700.0, -1e6, kInf, -kInf, kNan};
    for (const auto& u : unary) {
        for (double x : inputs) {
            EXPECT_LE(UlpDistance(h.D(u.fn, {x}), u.host(x)), 1) << u.fn << "(" << x << ")";
        }
    }
    const struct {
        const char* fn;
        double (*host)(double, double);
    } binary[] = {{"t_atan2", std::atan2}, {"t_pow", std::pow}, {"t_fmod", std::fmod}};
    // Includes pairs with NaN results on both sides, such as fmod(-1, 0) and pow(-8, 1/3), a
    // negative base with a non-integer exponent. An infinite first argument and a signed zero
    // exercise the edge cases of atan2.
    const std::pair<double, double> pairs[] = {{1.0, 2.0},  {-1.0, 0.0}, {0.0, -0.0}, {2.0, 0.5},  {10.0, 3.0},
                                               {-7.5, 2.0}, {kInf, 1.0}, {1.0, kNan}, {-8.0, 1.0 / 3}};
    for (const auto& b : binary) {
        for (auto [x, y] : pairs) {
            EXPECT_LE(UlpDistance(h.D(b.fn, {x, y}), b.host(x, y)), 1) << b.fn << "(" << x << ", " << y << ")";
        }
    }
}

// Compares against the host's float entry points. A guest answer computed in double and rounded
// would still pass, but F only reads the 32-bit result register, so a double-width return would
// show up as a large distance.
TEST(BionicMaths, FloatFunctionsStayInSinglePrecision) {
    MathHarness h;
    const struct {
        const char* fn;
        float (*host)(float);
    } unary[] = {{"t_sinf", sinf},  {"t_cosf", cosf}, {"t_tanf", tanf},     {"t_asinf", asinf}, {"t_acosf", acosf},
                 {"t_atanf", atanf}, {"t_logf", logf}, {"t_log10f", log10f}, {"t_expf", expf},   {"t_exp2f", exp2f}};
    // 1e-40f is a subnormal float. 1.5707964f is the float nearest pi/2, where tanf is large.
    // -88.0f pushes expf toward underflow.
    const float inputs[] = {0.0f, -0.0f, 0.25f, -0.5f, 1.0f, 1.5707964f, 100.0f, -88.0f, 1e-40f, INFINITY, NAN};
    for (const auto& u : unary) {
        for (float x : inputs) {
            EXPECT_LE(UlpDistance(h.F(u.fn, {x}), u.host(x)), 1) << u.fn << "(" << x << ")";
        }
    }
    const struct {
        const char* fn;
        float (*host)(float, float);
    } binary[] = {{"t_atan2f", atan2f}, {"t_powf", powf}, {"t_fmodf", fmodf}, {"t_nextafterf", nextafterf}};
    // The nextafterf rows check that each step moves by one float in the direction of y, which is
    // the host's answer too.
    const std::pair<float, float> pairs[] = {{1.0f, 2.0f},  {-1.0f, 0.0f}, {2.0f, 0.5f},
                                             {10.0f, 3.0f}, {-7.5f, 2.0f}, {0.0f, -1.0f}};
    for (const auto& b : binary) {
        for (auto [x, y] : pairs) {
            EXPECT_LE(UlpDistance(h.F(b.fn, {x, y}), b.host(x, y)), 1) << b.fn << "(" << x << ", " << y << ")";
        }
    }
    // The next float above 1, not the next double.
    EXPECT_EQ(h.F("t_nextafterf", {1.0f, 2.0f}), 1.0f + std::numeric_limits<float>::epsilon());
}

TEST(BionicMaths, IntegerArgumentsAndOutParameters) {
    MathHarness h;
    // ldexp's exponent comes from W0 while the value comes from D0.
    EXPECT_EQ(h.D("t_ldexp", {3.0}, {4}), 48.0);
    // -3 wraps to 0xFFFF...FFFD in the 64-bit argument. The guest reads only the low 32 bits as a
    // signed int, so it sees -3: 1 * 2^-3 = 0.125.
    EXPECT_EQ(h.D("t_ldexp", {1.0}, {static_cast<uint64_t>(-3)}), 0.125);

    int32_t exponent = 0;
    // frexp splits 8 into 0.5 * 2^4 and writes the exponent through the host address.
    EXPECT_EQ(h.D("t_frexp", {8.0}, {A(&exponent)}), 0.5);
    EXPECT_EQ(exponent, 4);
    // -3 = -0.75 * 2^2: the sign stays with the fraction, and the exponent is positive.
    EXPECT_EQ(h.D("t_frexp", {-3.0}, {A(&exponent)}), -0.75);
    EXPECT_EQ(exponent, 2);

    double integral = 0;
    // modf keeps the sign on both parts: -2.5 splits into -2.0 and -0.5.
    EXPECT_EQ(h.D("t_modf", {-2.5}, {A(&integral)}), -0.5);
    EXPECT_EQ(integral, -2.0);
    float integral_f = 0;
    EXPECT_EQ(h.F("t_modff", {-2.5f}, {A(&integral_f)}), -0.5f);
    EXPECT_EQ(integral_f, -2.0f);
    // A null out-address is not written through.
    EXPECT_EQ(h.D("t_frexp", {8.0}, {0}), 0.5);
    EXPECT_EQ(h.D("t_modf", {1.25}, {0}), 0.25);
}

// Both out-values start at 9, a value neither sinf nor cosf can produce for these inputs, so a
// missing write is visible.
TEST(BionicMaths, Sincosf) {
    MathHarness h;
    float s = 9, c = 9;
    h.cpu.CallGuestWithF32(h.Sym("t_sincosf"), {A(&s), A(&c)}, {0.5f});
    EXPECT_EQ(s, sinf(0.5f));
    EXPECT_EQ(c, cosf(0.5f));
    s = c = 9;
    // A null sine pointer must not stop the cosine from being written.
    h.cpu.CallGuestWithF32(h.Sym("t_sincosf"), {0, A(&c)}, {0.5f});
    EXPECT_EQ(c, cosf(0.5f));
    // Both pointers null: the only requirement is that the call returns without writing anywhere.
    h.cpu.CallGuestWithF32(h.Sym("t_sincosf"), {0, 0}, {0.5f});
    h.cpu.CallGuestWithF32(h.Sym("t_sincosf"), {A(&s), 0}, {1.0f});
    EXPECT_EQ(s, sinf(1.0f));
}

// The guest's srand and rand must drive the host generator itself, not a copy. A guest sequence
// seeded with 1234 must match the host's sequence seeded the same way.
TEST(BionicMaths, RandIsTheHostsGenerator) {
    MathHarness h;
    h.Call("t_srand", 1234);
    int guest[5];
    for (int& v : guest) v = static_cast<int32_t>(h.Call("t_rand"));
    std::srand(1234);
    for (int v : guest) EXPECT_EQ(v, std::rand());
    // The guest's srand reseeds the one generator the host uses too.
    h.Call("t_srand", 1234);
    // After the guest reseeds, the host's next rand() repeats the first guest value. This shows
    // the two share generator state.
    EXPECT_EQ(std::rand(), guest[0]);
}

}  // namespace
