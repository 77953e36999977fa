#pragma once
// Host functions derived from C prototypes: the arguments of a guest call read from the guest
// registers and stack by the AArch64 procedure-call rules, the host function called with them
// and its result written back, all decided at compile time from the prototype's types.
//
// Integer-class arguments (integers, enums, pointers) take X0 to X7 in order and then one
// 64-bit stack word each; floats take S0 onwards, counted apart. Each value is the low bits of
// its register converted to the parameter's type, so a GLboolean is the low 8 bits and a
// GLenum the low 32. A result of 32 bits or fewer is zero-extended into X0, a pointer or 64-bit
// integer fills X0, a float goes to S0, and a void function leaves the registers alone.

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "guest/cpu_dynarmic.h"

namespace guest_prototype {

constexpr int kRegisterArguments = 8;

template <typename T>
constexpr bool kIsFloatClass = std::is_floating_point_v<T>;

template <typename T>
constexpr bool kIsIntegerClass = std::is_integral_v<T> || std::is_enum_v<T> || std::is_pointer_v<T>;

// Per argument, the index of its general register (8 and up: stack words) or vector register.
template <typename... A>
constexpr std::array<int, sizeof...(A)> ArgumentSlots() {
    std::array<int, sizeof...(A)> slots{};
    int general = 0, vector = 0;
    size_t i = 0;
    ((slots[i++] = kIsFloatClass<A> ? vector++ : general++), ...);
    return slots;
}

template <typename... A>
constexpr int FloatCount() {
    return (0 + ... + (kIsFloatClass<A> ? 1 : 0));
}

template <typename T>
T ReadArgument(CpuContext& ctx, int slot) {
    if constexpr (std::is_same_v<T, float>) {
        return ctx.GetS(slot);
    } else if constexpr (std::is_same_v<T, double>) {
        return ctx.GetD(slot);
    } else {
        static_assert(kIsIntegerClass<T>, "argument type without an AArch64 class");
        const uint64_t raw = slot < kRegisterArguments ? ctx.GetX(slot) : ctx.ReadStackU64(slot - kRegisterArguments);
        if constexpr (std::is_pointer_v<T>) {
            return reinterpret_cast<T>(raw);
        } else {
            return static_cast<T>(raw);
        }
    }
}

template <typename R>
void WriteResult(CpuContext& ctx, R value) {
    if constexpr (std::is_pointer_v<R>) {
        ctx.SetX(0, reinterpret_cast<uint64_t>(value));
    } else if constexpr (std::is_same_v<R, float>) {
        ctx.SetS(0, value);
    } else if constexpr (std::is_same_v<R, double>) {
        ctx.SetD(0, value);
    } else {
        static_assert(kIsIntegerClass<R>, "result type without an AArch64 class");
        if constexpr (std::is_same_v<R, bool>) {
            ctx.SetW(0, value ? 1u : 0u);
        } else if constexpr (sizeof(R) <= 4) {
            // Through the unsigned type of the same width, so -1 becomes 0x00000000FFFFFFFF.
            using Unsigned = std::make_unsigned_t<std::conditional_t<std::is_enum_v<R>, int32_t, R>>;
            ctx.SetW(0, static_cast<uint32_t>(static_cast<Unsigned>(value)));
        } else {
            ctx.SetX(0, static_cast<uint64_t>(value));
        }
    }
}

template <typename Signature>
struct Prototype;

template <typename R, typename... A>
struct Prototype<R(A...)> {
    static_assert(FloatCount<A...>() <= kRegisterArguments, "float arguments on the stack are not read");

    // Reads the arguments, calls fn with them and writes its result.
    template <typename Fn>
    static void Call(CpuContext& ctx, Fn&& fn) {
        CallWith(ctx, fn, std::index_sequence_for<A...>{});
    }

    // The answer of a call that did nothing: 0 or null, or the registers left alone.
    static void ReturnZero(CpuContext& ctx) {
        if constexpr (!std::is_void_v<R>) WriteResult<R>(ctx, R{});
    }

private:
    template <typename Fn, size_t... I>
    static void CallWith(CpuContext& ctx, Fn& fn, std::index_sequence<I...>) {
        static constexpr std::array<int, sizeof...(A)> kSlots = ArgumentSlots<A...>();
        if constexpr (std::is_void_v<R>) {
            fn(ReadArgument<A>(ctx, kSlots[I])...);
        } else {
            WriteResult<R>(ctx, fn(ReadArgument<A>(ctx, kSlots[I])...));
        }
    }
};

}  // namespace guest_prototype
