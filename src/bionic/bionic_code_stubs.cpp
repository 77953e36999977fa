// The hottest string and memory routines run as AArch64 code inside the recompiler, so a
// call never leaves guest code. The fortified variants check the destination size first
// (all ones means unknown) and report an overflow through a host function.
#include "bionic/bionic_families.h"
#include "guest/a64_assembler.h"

namespace {

using A = A64Assembler;

// strlen of X0, 8 bytes at a time once aligned; result in X0. Uses X1 to X5. Jumps to
// `done` instead of returning.
void EmitStrlen(A& a, A::Label done) {
    // X1 walks the string while X0 keeps its start. Bytes are read singly until X1 is 8-aligned,
    // so every later 8-byte load stays inside one aligned word and never spans two pages.
    A::Label unaligned = a.NewLabel(), aligned = a.NewLabel(), words = a.NewLabel();
    a.MovReg(1, 0);
    a.Bind(unaligned);
    a.TstLow3(1);
    a.BCond(A::EQ, aligned);
    a.LdrbPost(2, 1, 1);
    a.CbnzW(2, unaligned);
    // The post-increment has already passed the zero byte, so the length is X1 - X0 - 1.
    a.SubReg(0, 1, 0);
    a.SubImm(0, 0, 1);
    a.B(done);
    a.Bind(aligned);
    a.MovImm64(3, 0x0101010101010101ull);
    a.Lsl(4, 3, 7);  // 0x8080808080808080
    a.Bind(words);
    a.LdrPost(2, 1, 8);
    // (w - 0x0101..01) & ~w & 0x8080..80 is nonzero when some byte of w is zero, and its lowest
    // set bit lies in the first zero byte of the little-endian word.
    a.SubReg(5, 2, 3);
    a.BicReg(5, 5, 2);
    a.AndReg(5, 5, 4);
    a.Cbz(5, words);
    // Bit reversal plus leading-zero count gives the index of that lowest bit, 8k+7 for a zero at
    // byte k. Shifting by 3 leaves k: bit 23 gives 2.
    a.Rbit(5, 5);
    a.Clz(5, 5);
    a.Lsr(5, 5, 3);
    // X1 is already 8 past the word that held the zero, so the length is X1 - X0 - 8 + k.
    a.SubReg(0, 1, 0);
    a.SubImm(0, 0, 8);
    a.AddReg(0, 0, 5);
    a.B(done);
}

// Forward copy of X2 bytes from X1 to X0, 16 at a time; X0 is kept as the result.
void EmitForwardCopy(A& a) {
    A::Label loop = a.NewLabel(), bytes = a.NewLabel(), done = a.NewLabel();
    a.MovReg(3, 0);
    a.Bind(loop);
    a.CmpImm(2, 16);
    a.BCond(A::LO, bytes);
    // One load pair and one store pair move 16 bytes; the remaining 0 to 15 bytes go one at a
    // time.
    a.LdpPost(4, 5, 1, 16);
    a.StpPost(4, 5, 3, 16);
    a.SubImm(2, 2, 16);
    a.B(loop);
    a.Bind(bytes);
    a.Cbz(2, done);
    a.LdrbPost(4, 1, 1);
    a.StrbPost(4, 3, 1);
    a.SubImm(2, 2, 1);
    a.B(bytes);
    a.Bind(done);
    a.Ret();
}

void EmitMemmove(A& a) {
    A::Label forward = a.NewLabel(), done = a.NewLabel(), words = a.NewLabel(), bytes = a.NewLabel();
    // Equal pointers need no copy. A destination below the source, or at or past its end, can be
    // copied forward, because no byte is overwritten before it is read.
    a.CmpReg(0, 1);
    a.BCond(A::EQ, done);
    a.BCond(A::LO, forward);
    a.AddReg(3, 1, 2);
    a.CmpReg(0, 3);
    a.BCond(A::HS, forward);
    // Here the destination starts inside the source, for example source 100, destination 104, 10
    // bytes. The copy therefore runs backward from both ends with pre-decrement.
    a.AddReg(3, 0, 2);
    a.AddReg(4, 1, 2);
    a.Bind(words);
    a.CmpImm(2, 8);
    a.BCond(A::LO, bytes);
    a.LdrPre(5, 4, -8);
    a.StrPre(5, 3, -8);
    a.SubImm(2, 2, 8);
    a.B(words);
    a.Bind(bytes);
    a.Cbz(2, done);
    a.LdrbPre(5, 4, -1);
    a.StrbPre(5, 3, -1);
    a.SubImm(2, 2, 1);
    a.B(bytes);
    // The backward path returns here, ahead of the forward label, which falls into the forward
    // copy and its own return.
    a.Bind(done);
    a.Ret();
    a.Bind(forward);
    EmitForwardCopy(a);
}

void EmitMemset(A& a) {
    A::Label loop = a.NewLabel(), bytes = a.NewLabel(), done = a.NewLabel();
    // The low byte times 0x0101010101010101 fills all eight bytes, so 0xAB becomes
    // 0xABABABABABABABAB and each store pair writes 16 copies.
    a.AndLowByte(1, 1);
    a.MovImm64(4, 0x0101010101010101ull);
    a.Mul(1, 1, 4);
    a.MovReg(3, 0);
    a.Bind(loop);
    a.CmpImm(2, 16);
    a.BCond(A::LO, bytes);
    a.StpPost(1, 1, 3, 16);
    a.SubImm(2, 2, 16);
    a.B(loop);
    a.Bind(bytes);
    a.Cbz(2, done);
    a.StrbPost(1, 3, 1);
    a.SubImm(2, 2, 1);
    a.B(bytes);
    a.Bind(done);
    a.Ret();
}

void EmitMemcmp(A& a) {
    A::Label words = a.NewLabel(), bytes = a.NewLabel(), diff = a.NewLabel(), equal = a.NewLabel();
    a.Bind(words);
    a.CmpImm(2, 8);
    a.BCond(A::LO, bytes);
    // A differing word drops to the byte loop, which finds the first differing byte in memory
    // order. X2 still counts those 8 bytes.
    a.Ldr(3, 0);
    a.Ldr(4, 1);
    a.CmpReg(3, 4);
    a.BCond(A::NE, bytes);
    a.AddImm(0, 0, 8);
    a.AddImm(1, 1, 8);
    a.SubImm(2, 2, 8);
    a.B(words);
    a.Bind(bytes);
    a.Cbz(2, equal);
    a.LdrbPost(3, 0, 1);
    a.LdrbPost(4, 1, 1);
    a.CmpRegW(3, 4);
    a.BCond(A::NE, diff);
    a.SubImm(2, 2, 1);
    a.B(bytes);
    a.Bind(diff);
    a.SubRegW(0, 3, 4);
    a.Ret();
    a.Bind(equal);
    a.MovW0Zero();
    a.Ret();
}

void EmitStrcmp(A& a) {
    A::Label loop = a.NewLabel(), diff = a.NewLabel();
    a.Bind(loop);
    a.LdrbPost(2, 0, 1);
    a.LdrbPost(3, 1, 1);
    a.CmpRegW(2, 3);
    a.BCond(A::NE, diff);
    a.CbnzW(2, loop);
    a.MovW0Zero();
    a.Ret();
    a.Bind(diff);
    a.SubRegW(0, 2, 3);
    a.Ret();
}

void EmitStrncmp(A& a) {
    A::Label loop = a.NewLabel(), diff = a.NewLabel(), zero = a.NewLabel();
    a.Cbz(2, zero);
    a.Bind(loop);
    a.LdrbPost(3, 0, 1);
    a.LdrbPost(4, 1, 1);
    a.CmpRegW(3, 4);
    a.BCond(A::NE, diff);
    a.CbzW(3, zero);
    a.SubsImm(2, 2, 1);
    a.BCond(A::NE, loop);
    a.Bind(zero);
    a.MovW0Zero();
    a.Ret();
    a.Bind(diff);
    a.SubRegW(0, 3, 4);
    a.Ret();
}

// A fortified routine: when the count in X`count` exceeds the object size in X`object`
// (taken unsigned, so all ones never fails), the SVC reports the overflow.
void EmitSizeCheck(A& a, unsigned count, unsigned object, uint32_t fail_svc) {
    A::Label ok = a.NewLabel();
    // LS is an unsigned lower-or-same test, so an object size of all ones passes any count. The
    // Ret after the SVC stops the operation from running if the handler returns.
    a.CmpReg(count, object);
    a.BCond(A::LS, ok);
    a.Svc(fail_svc);
    a.Ret();
    a.Bind(ok);
}

uint64_t Place(BionicRuntime& rt, A& a) { return rt.cpu.AllocateCodeStub(a.Finish()); }

template <typename Emit>
uint64_t Routine(BionicRuntime& rt, Emit emit) {
    A a;
    emit(a);
    return Place(rt, a);
}

uint32_t FortifySvc(BionicRuntime& rt, const char* name) {
    uint64_t stub = rt.cpu.AllocateSvcStub(std::string("FORTIFY:") + name,
                                           [name](CpuContext& ctx) { FortifyFail(name, ctx.GetLR()); });
    // SVC stubs lie 8 bytes apart from svc_page, so a stub at svc_page + 0x40 gets SVC number 8.
    return static_cast<uint32_t>((stub - rt.cpu.svc_page) / 8);
}

}  // namespace

void RegisterCodeStubs(BionicRuntime& rt) {
    uint64_t strlen_addr = Routine(rt, [](A& a) {
        A::Label done = a.NewLabel();
        EmitStrlen(a, done);
        a.Bind(done);
        a.Ret();
    });
    uint32_t strlen_fail = FortifySvc(rt, "__strlen_chk");
    uint64_t strlen_chk = Routine(rt, [&](A& a) {
        // __strlen_chk(s, object size): the length must stay below the object size.
        A::Label done = a.NewLabel(), ok = a.NewLabel();
        // The object size is moved from X1 to X6 because EmitStrlen overwrites X1 to X5.
        a.MovReg(6, 1);
        EmitStrlen(a, done);
        a.Bind(done);
        // The length must be strictly below the object size to leave room for the terminator: with
        // size 8, a length of 8 fails.
        a.CmpReg(0, 6);
        a.BCond(A::LO, ok);
        a.Svc(strlen_fail);
        a.Bind(ok);
        a.Ret();
    });
    uint64_t memcmp_addr = Routine(rt, EmitMemcmp);
    uint64_t strcmp_addr = Routine(rt, EmitStrcmp);
    uint64_t strncmp_addr = Routine(rt, EmitStrncmp);
    uint64_t memcpy_addr = Routine(rt, EmitForwardCopy);
    uint32_t memcpy_fail = FortifySvc(rt, "__memcpy_chk");
    uint64_t memcpy_chk = Routine(rt, [&](A& a) {
        // The arguments are X0 destination, X1 source, X2 count and X3 object size. The check
        // leaves them unchanged for the copy that follows.
        EmitSizeCheck(a, 2, 3, memcpy_fail);
        EmitForwardCopy(a);
    });
    uint64_t memset_addr = Routine(rt, EmitMemset);
    uint32_t memset_fail = FortifySvc(rt, "__memset_chk");
    uint64_t memset_chk = Routine(rt, [&](A& a) {
        EmitSizeCheck(a, 2, 3, memset_fail);
        EmitMemset(a);
    });
    uint64_t memmove_addr = Routine(rt, EmitMemmove);
    uint32_t memmove_fail = FortifySvc(rt, "__memmove_chk");
    uint64_t memmove_chk = Routine(rt, [&](A& a) {
        EmitSizeCheck(a, 2, 3, memmove_fail);
        EmitMemmove(a);
    });

    rt.loader.RegisterHostAddress("memcpy", memcpy_addr);
    rt.loader.RegisterHostAddress("__memcpy_chk", memcpy_chk);
    rt.loader.RegisterHostAddress("memmove", memmove_addr);
    rt.loader.RegisterHostAddress("__memmove_chk", memmove_chk);
    rt.loader.RegisterHostAddress("memset", memset_addr);
    rt.loader.RegisterHostAddress("__memset_chk", memset_chk);
    rt.loader.RegisterHostAddress("memcmp", memcmp_addr);
    rt.loader.RegisterHostAddress("strlen", strlen_addr);
    rt.loader.RegisterHostAddress("__strlen_chk", strlen_chk);
    rt.loader.RegisterHostAddress("strcmp", strcmp_addr);
    rt.loader.RegisterHostAddress("strncmp", strncmp_addr);
}
