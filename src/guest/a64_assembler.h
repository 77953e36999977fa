/*
 * Each emitter ORs register numbers and immediates into a fixed base word without range checks, so
 * a register above 31 or an oversized immediate spills into neighbouring fields. Register 31 is
 * the zero register or SP, depending on the instruction. Branches go through Branch, and the words
 * come out only through Finish.
 */
#pragma once
// A small AArch64 instruction encoder for the routines the host places in guest memory.
// Branch targets are labels, resolved when the routine is finished.

#include <cstddef>
#include <cstdint>
#include <vector>

class A64Assembler {
public:
    // The condition numbers that fill the low four bits of a conditional branch word.
    enum Cond : uint32_t { EQ = 0, NE = 1, HS = 2, LO = 3, HI = 8, LS = 9 };
    using Label = size_t;

    Label NewLabel();
    void Bind(Label label);
    // The words, with every branch resolved.
    std::vector<uint32_t> Finish();

    void MovReg(unsigned d, unsigned m) { Emit(0xAA0003E0 | (m << 16) | d); }
    void MovImm64(unsigned d, uint64_t value);
    void MovW0Zero() { Emit(0x52800000); }
    void AddImm(unsigned d, unsigned n, uint32_t imm12) { Emit(0x91000000 | (imm12 << 10) | (n << 5) | d); }
    void SubImm(unsigned d, unsigned n, uint32_t imm12) { Emit(0xD1000000 | (imm12 << 10) | (n << 5) | d); }
    void SubsImm(unsigned d, unsigned n, uint32_t imm12) { Emit(0xF1000000 | (imm12 << 10) | (n << 5) | d); }
    // A flags-setting subtract whose result goes to register 31 and is discarded.
    void CmpImm(unsigned n, uint32_t imm12) { SubsImm(31, n, imm12); }
    void CmpReg(unsigned n, unsigned m) { Emit(0xEB00001F | (m << 16) | (n << 5)); }
    void CmpRegW(unsigned n, unsigned m) { Emit(0x6B00001F | (m << 16) | (n << 5)); }
    void AddReg(unsigned d, unsigned n, unsigned m) { Emit(0x8B000000 | (m << 16) | (n << 5) | d); }
    void SubReg(unsigned d, unsigned n, unsigned m) { Emit(0xCB000000 | (m << 16) | (n << 5) | d); }
    void SubRegW(unsigned d, unsigned n, unsigned m) { Emit(0x4B000000 | (m << 16) | (n << 5) | d); }
    void AndReg(unsigned d, unsigned n, unsigned m) { Emit(0x8A000000 | (m << 16) | (n << 5) | d); }
    void BicReg(unsigned d, unsigned n, unsigned m) { Emit(0x8A200000 | (m << 16) | (n << 5) | d); }
    void Mul(unsigned d, unsigned n, unsigned m) { Emit(0x9B007C00 | (m << 16) | (n << 5) | d); }
    void TstLow3(unsigned n) { Emit(0xF240081F | (n << 5)); }        // tst xn, #7
    void AndLowByte(unsigned d, unsigned n) { Emit(0x92401C00 | (n << 5) | d); }  // and xd, xn, #0xff
    // This is an unsigned bitfield move: shift 4 gives immr 60 and imms 59, while shift 0 gives
    // immr 0 and imms 63. The shift must be 0-63.
    void Lsl(unsigned d, unsigned n, unsigned shift) {
        Emit(0xD3400000 | (((64 - shift) & 63) << 16) | ((63 - shift) << 10) | (n << 5) | d);
    }
    // The shift goes straight into immr with imms fixed at 63, so it must be 0-63.
    void Lsr(unsigned d, unsigned n, unsigned shift) { Emit(0xD340FC00 | (shift << 16) | (n << 5) | d); }
    void Rbit(unsigned d, unsigned n) { Emit(0xDAC00000 | (n << 5) | d); }
    void Clz(unsigned d, unsigned n) { Emit(0xDAC01000 | (n << 5) | d); }

    void LdrbPost(unsigned t, unsigned n, int imm) { Emit(0x38400400 | Imm9(imm) | (n << 5) | t); }
    void LdrbPre(unsigned t, unsigned n, int imm) { Emit(0x38400C00 | Imm9(imm) | (n << 5) | t); }
    void StrbPost(unsigned t, unsigned n, int imm) { Emit(0x38000400 | Imm9(imm) | (n << 5) | t); }
    void StrbPre(unsigned t, unsigned n, int imm) { Emit(0x38000C00 | Imm9(imm) | (n << 5) | t); }
    void Ldr(unsigned t, unsigned n) { Emit(0xF9400000 | (n << 5) | t); }
    void LdrPost(unsigned t, unsigned n, int imm) { Emit(0xF8400400 | Imm9(imm) | (n << 5) | t); }
    void LdrPre(unsigned t, unsigned n, int imm) { Emit(0xF8400C00 | Imm9(imm) | (n << 5) | t); }
    void StrPre(unsigned t, unsigned n, int imm) { Emit(0xF8000C00 | Imm9(imm) | (n << 5) | t); }
    // imm is a byte offset, divided by 8 into a signed 7-bit field, so it must be a multiple of 8
    // in -512..504.
    void LdpPost(unsigned t1, unsigned t2, unsigned n, int imm) {
        Emit(0xA8C00000 | ((static_cast<uint32_t>(imm / 8) & 0x7F) << 15) | (t2 << 10) | (n << 5) | t1);
    }
    void StpPost(unsigned t1, unsigned t2, unsigned n, int imm) {
        Emit(0xA8800000 | ((static_cast<uint32_t>(imm / 8) & 0x7F) << 15) | (t2 << 10) | (n << 5) | t1);
    }

    // Finish fills in the offset: B reaches ±2^25 words, and the 19-bit forms reach ±2^18 words.
    void B(Label target) { Branch(0x14000000, target, Kind::Imm26); }
    void BCond(Cond cond, Label target) { Branch(0x54000000 | cond, target, Kind::Imm19); }
    void Cbz(unsigned t, Label target) { Branch(0xB4000000 | t, target, Kind::Imm19); }
    void CbnzW(unsigned t, Label target) { Branch(0x35000000 | t, target, Kind::Imm19); }
    void CbzW(unsigned t, Label target) { Branch(0x34000000 | t, target, Kind::Imm19); }
    void Svc(uint32_t number) { Emit(0xD4000001 | (number << 5)); }
    void Ret() { Emit(0xD65F03C0); }

private:
    enum class Kind { Imm26, Imm19 };
    struct Fixup {
        // The index in words_ of the branch word to patch.
        size_t at;
        Label label;
        Kind kind;
    };

    // Keeps the low nine bits of the two's-complement value, so -8 becomes 0x1F8 at bit 12.
    static uint32_t Imm9(int imm) { return (static_cast<uint32_t>(imm) & 0x1FF) << 12; }
    void Emit(uint32_t word) { words_.push_back(word); }
    void Branch(uint32_t base, Label target, Kind kind);

    std::vector<uint32_t> words_;
    // The bound word index of each label, or -1 while it is unbound.
    std::vector<int64_t> labels_;
    std::vector<Fixup> fixups_;
};
