// The maths functions the guest imports and the C library's pseudo-random generator, all the
// host's own: results, accuracy and special values are the host maths library's. Float work
// stays in single precision; nothing here writes the guest errno.
#include <cmath>
#include <cstdlib>

#include "bionic/bionic_families.h"
#include "guest/guest_ptr.h"

namespace {

template <double (*F)(double)>
void Double1(BionicRuntime&, CpuContext& ctx) {
    ctx.SetD(0, F(ctx.GetD(0)));
}

template <double (*F)(double, double)>
void Double2(BionicRuntime&, CpuContext& ctx) {
    ctx.SetD(0, F(ctx.GetD(0), ctx.GetD(1)));
}

template <float (*F)(float)>
void Float1(BionicRuntime&, CpuContext& ctx) {
    ctx.SetS(0, F(ctx.GetS(0)));
}

template <float (*F)(float, float)>
void Float2(BionicRuntime&, CpuContext& ctx) {
    ctx.SetS(0, F(ctx.GetS(0), ctx.GetS(1)));
}

// The value comes from D0, the exponent from the first general register.
void Ldexp(BionicRuntime&, CpuContext& ctx) { ctx.SetD(0, std::ldexp(ctx.GetD(0), static_cast<int32_t>(ctx.GetW(0)))); }

// Out-parameters are written at the guest address; a null one is simply not written.
void Frexp(BionicRuntime&, CpuContext& ctx) {
    int exponent = 0;
    ctx.SetD(0, std::frexp(ctx.GetD(0), &exponent));
    if (uint64_t out = ctx.GetX(0)) StoreGuestValue<int32_t>(out, exponent);
}

void Modf(BionicRuntime&, CpuContext& ctx) {
    double integral = 0;
    ctx.SetD(0, std::modf(ctx.GetD(0), &integral));
    if (uint64_t out = ctx.GetX(0)) StoreGuestValue<double>(out, integral);
}

void Modff(BionicRuntime&, CpuContext& ctx) {
    float integral = 0;
    ctx.SetS(0, std::modf(ctx.GetS(0), &integral));
    if (uint64_t out = ctx.GetX(0)) StoreGuestValue<float>(out, integral);
}

// Writes nothing to registers; a null address skips that half.
void Sincosf(BionicRuntime&, CpuContext& ctx) {
    float angle = ctx.GetS(0);
    if (uint64_t sine = ctx.GetX(0)) StoreGuestValue<float>(sine, sinf(angle));
    if (uint64_t cosine = ctx.GetX(1)) StoreGuestValue<float>(cosine, cosf(angle));
}

// One generator for the whole process, the host's own.
void Rand(BionicRuntime&, CpuContext& ctx) { ctx.SetW(0, static_cast<uint32_t>(std::rand())); }

void Srand(BionicRuntime&, CpuContext& ctx) { std::srand(ctx.GetW(0)); }

const BionicFunction kMathFunctions[] = {
    {"sin", Double1<::sin>},
    {"cos", Double1<::cos>},
    {"acos", Double1<::acos>},
    {"atan2", Double2<::atan2>},
    {"pow", Double2<::pow>},
    {"log", Double1<::log>},
    {"exp2", Double1<::exp2>},
    {"fmod", Double2<::fmod>},
    {"ldexp", Ldexp},
    {"frexp", Frexp},
    {"modf", Modf},
    {"sinf", Float1<::sinf>},
    {"cosf", Float1<::cosf>},
    {"tanf", Float1<::tanf>},
    {"asinf", Float1<::asinf>},
    {"acosf", Float1<::acosf>},
    {"atanf", Float1<::atanf>},
    {"atan2f", Float2<::atan2f>},
    {"powf", Float2<::powf>},
    {"logf", Float1<::logf>},
    {"log10f", Float1<::log10f>},
    {"expf", Float1<::expf>},
    {"exp2f", Float1<::exp2f>},
    {"fmodf", Float2<::fmodf>},
    {"modff", Modff},
    {"nextafterf", Float2<::nextafterf>},
    {"sincosf", Sincosf},
    {"rand", Rand},
    {"srand", Srand},
};

}  // namespace

void RegisterMaths(BionicRuntime& rt) { rt.RegisterFamily(kMathFunctions); }
