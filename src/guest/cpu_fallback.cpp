// Instructions the recompiler does not decode, executed here with host atomics at the guest
// address: ARMv8.1 atomics (CAS, CASP, LDADD and relatives, SWP), LDAPR, and reads
// of the counter and identification registers.
#include <cstdint>
#include <type_traits>

#include <dynarmic/interface/A64/a64.h>

#include "guest/cpu_internal.h"

namespace cpu_internal {
namespace {

using Jit = Dynarmic::A64::Jit;

uint64_t ReadReg(const Jit& jit, unsigned r) { return r == 31 ? 0 : jit.GetRegister(r); }

void WriteReg(Jit& jit, unsigned r, uint64_t v) {
    if (r != 31) jit.SetRegister(r, v);
}

uint64_t BaseAddress(const Jit& jit, unsigned rn) { return rn == 31 ? jit.GetSP() : jit.GetRegister(rn); }

constexpr const char* kAtomicLabel = "Atomic";

// LDADD, LDCLR, LDEOR, LDSET, LDSMAX, LDSMIN, LDUMAX, LDUMIN and SWP at one width.
template <typename T>
T AtomicOp(T* p, unsigned op, T operand) {
    using S = std::make_signed_t<T>;
    switch (op) {
        case 0: return __atomic_fetch_add(p, operand, __ATOMIC_SEQ_CST);
        case 1: return __atomic_fetch_and(p, static_cast<T>(~operand), __ATOMIC_SEQ_CST);
        case 2: return __atomic_fetch_xor(p, operand, __ATOMIC_SEQ_CST);
        case 3: return __atomic_fetch_or(p, operand, __ATOMIC_SEQ_CST);
        case 8: return __atomic_exchange_n(p, operand, __ATOMIC_SEQ_CST);
        default: break;
    }
    T old = __atomic_load_n(p, __ATOMIC_SEQ_CST);
    for (;;) {
        T next = old;
        switch (op) {
            case 4: next = static_cast<S>(old) > static_cast<S>(operand) ? old : operand; break;
            case 5: next = static_cast<S>(old) < static_cast<S>(operand) ? old : operand; break;
            case 6: next = old > operand ? old : operand; break;
            case 7: next = old < operand ? old : operand; break;
        }
        if (__atomic_compare_exchange_n(p, &old, next, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) return old;
    }
}

template <typename T>
bool AtomicMemoryOp(Jit& jit, uint32_t insn) {
    unsigned rt = insn & 31, rn = (insn >> 5) & 31, rs = (insn >> 16) & 31;
    unsigned op = (insn >> 12) & 15;  // o3:opc
    const uint64_t address = BaseAddress(jit, rn);
    GuestAccessScope access(kAtomicLabel, address, jit);
    T* p = reinterpret_cast<T*>(address);
    if (op == 12) {  // LDAPR: acquire load, Rs must be 31
        if (rs != 31) return false;
        WriteReg(jit, rt, __atomic_load_n(p, __ATOMIC_ACQUIRE));
        return true;
    }
    if (op > 8) return false;
    T old = AtomicOp<T>(p, op, static_cast<T>(ReadReg(jit, rs)));
    WriteReg(jit, rt, old);
    return true;
}

template <typename T>
bool CompareAndSwap(Jit& jit, uint32_t insn) {
    unsigned rt = insn & 31, rn = (insn >> 5) & 31, rs = (insn >> 16) & 31;
    const uint64_t address = BaseAddress(jit, rn);
    GuestAccessScope access(kAtomicLabel, address, jit);
    T* p = reinterpret_cast<T*>(address);
    T expected = static_cast<T>(ReadReg(jit, rs));
    __atomic_compare_exchange_n(p, &expected, static_cast<T>(ReadReg(jit, rt)), false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    WriteReg(jit, rs, expected);
    return true;
}

bool CompareAndSwapPair(Jit& jit, uint32_t insn) {
    unsigned rt = insn & 31, rn = (insn >> 5) & 31, rs = (insn >> 16) & 31;
    if ((rs & 1) || (rt & 1)) return false;
    bool wide = (insn >> 30) & 1;
    const uint64_t address = BaseAddress(jit, rn);
    GuestAccessScope access(kAtomicLabel, address, jit);
    if (!wide) {
        auto* p = reinterpret_cast<uint64_t*>(address);
        uint64_t expected = (ReadReg(jit, rs) & 0xFFFFFFFF) | (ReadReg(jit, rs + 1) << 32);
        uint64_t desired = (ReadReg(jit, rt) & 0xFFFFFFFF) | (ReadReg(jit, rt + 1) << 32);
        __atomic_compare_exchange_n(p, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
        WriteReg(jit, rs, expected & 0xFFFFFFFF);
        WriteReg(jit, rs + 1, expected >> 32);
        return true;
    }
    auto* p = reinterpret_cast<unsigned __int128*>(address);
    auto pair = [&](unsigned r) {
        return static_cast<unsigned __int128>(ReadReg(jit, r)) | (static_cast<unsigned __int128>(ReadReg(jit, r + 1)) << 64);
    };
    unsigned __int128 expected = pair(rs);
    __atomic_compare_exchange_n(p, &expected, pair(rt), false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    WriteReg(jit, rs, static_cast<uint64_t>(expected));
    WriteReg(jit, rs + 1, static_cast<uint64_t>(expected >> 64));
    return true;
}

template <template <typename> class Op>
bool BySize(Jit& jit, uint32_t insn, unsigned size) {
    switch (size) {
        case 0: return Op<uint8_t>::Run(jit, insn);
        case 1: return Op<uint16_t>::Run(jit, insn);
        case 2: return Op<uint32_t>::Run(jit, insn);
        default: return Op<uint64_t>::Run(jit, insn);
    }
}

template <typename T>
struct MemoryOpAt {
    static bool Run(Jit& jit, uint32_t insn) { return AtomicMemoryOp<T>(jit, insn); }
};

template <typename T>
struct CasAt {
    static bool Run(Jit& jit, uint32_t insn) { return CompareAndSwap<T>(jit, insn); }
};

constexpr uint32_t SysReg(unsigned op0, unsigned op1, unsigned crn, unsigned crm, unsigned op2) {
    return ((op0 - 2) << 14) | (op1 << 11) | (crn << 7) | (crm << 3) | op2;
}

// Identification registers describe a core with the features the recompiler and this file
// execute: FP and AdvSIMD, AES/PMULL, SHA1, SHA256, CRC32, LSE atomics and LDAPR.
bool ReadSystemRegister(uint32_t reg, uint64_t counter, uint64_t& value) {
    switch (reg) {
        case SysReg(3, 3, 14, 0, 2): value = counter; return true;           // CNTVCT_EL0
        case SysReg(3, 0, 0, 0, 0): value = 0x411FD4E0; return true;         // MIDR_EL1
        case SysReg(3, 0, 0, 0, 5): value = 0x80000000; return true;         // MPIDR_EL1
        case SysReg(3, 0, 0, 0, 6): value = 0; return true;                  // REVIDR_EL1
        case SysReg(3, 0, 0, 4, 0): value = 0x11; return true;               // ID_AA64PFR0_EL1
        case SysReg(3, 0, 0, 6, 0): value = 0x211120; return true;           // ID_AA64ISAR0_EL1
        case SysReg(3, 0, 0, 6, 1): value = 0x100000; return true;           // ID_AA64ISAR1_EL1
        default: break;
    }
    // The remaining ID_AA64* registers (op0 3, op1 0, CRn 0, CRm 4 to 7) report nothing.
    unsigned crm = (reg >> 3) & 15;
    if ((reg & ~uint32_t{(15 << 3) | 7}) == SysReg(3, 0, 0, 0, 0) && crm >= 4 && crm <= 7) {
        value = 0;
        return true;
    }
    return false;
}

}  // namespace

bool EmulateFallbackInstruction(Jit& jit, uint64_t pc, uint32_t insn, uint64_t counter) {
    unsigned size = insn >> 30;
    bool handled = false;
    if ((insn & 0x3F200C00) == 0x38200000) {
        handled = BySize<MemoryOpAt>(jit, insn, size);
    } else if ((insn & 0x3FA07C00) == 0x08A07C00) {
        handled = BySize<CasAt>(jit, insn, size);
    } else if ((insn & 0xBFA07C00) == 0x08207C00) {
        handled = CompareAndSwapPair(jit, insn);
    } else if ((insn & 0xFFF00000) == 0xD5300000) {
        uint64_t value = 0;
        handled = ReadSystemRegister((insn >> 5) & 0x7FFF, counter, value);
        if (handled) WriteReg(jit, insn & 31, value);
    }
    if (handled) jit.SetPC(pc + 4);
    return handled;
}

}  // namespace cpu_internal
