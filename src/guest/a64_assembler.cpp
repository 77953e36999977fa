/*
 * Builds a routine word by word in words_. A branch is emitted with its offset field left zero,
 * and a fixup records the word's index, the target label and the field width. Finish patches every
 * fixup once all labels are bound.
 */
#include "guest/a64_assembler.h"

#include <cstdio>
#include <cstdlib>

A64Assembler::Label A64Assembler::NewLabel() {
    // -1 marks the label unbound until Bind, and Finish aborts on any fixup that still targets it.
    labels_.push_back(-1);
    return labels_.size() - 1;
}

// The label now names the index of the next word emitted.
void A64Assembler::Bind(Label label) { labels_[label] = static_cast<int64_t>(words_.size()); }

void A64Assembler::Branch(uint32_t base, Label target, Kind kind) {
    // The fixup is recorded before Emit, so at is the index of the branch word itself.
    fixups_.push_back({words_.size(), target, kind});
    Emit(base);
}

void A64Assembler::MovImm64(unsigned d, uint64_t value) {
    Emit(0xD2800000 | (static_cast<uint32_t>(value & 0xFFFF) << 5) | d);
    // The first word (movz) clears the other bits, so zero halfwords need no movk: 0x10000 gives
    // two words.
    for (uint32_t hw = 1; hw < 4; ++hw) {
        uint32_t part = static_cast<uint32_t>((value >> (16 * hw)) & 0xFFFF);
        if (part) Emit(0xF2800000 | (hw << 21) | (part << 5) | d);
    }
}

std::vector<uint32_t> A64Assembler::Finish() {
    for (const Fixup& f : fixups_) {
        if (labels_[f.label] < 0) {
            std::fprintf(stderr, "[CPU FATAL] unbound label in a code stub\n");
            std::abort();
        }
        // Offsets count words: a branch at word 4 to a label at word 1 gives -3, stored as its
        // masked two's complement.
        int64_t delta = labels_[f.label] - static_cast<int64_t>(f.at);
        bool wide = f.kind == Kind::Imm26;
        int64_t limit = wide ? (int64_t{1} << 25) : (int64_t{1} << 18);
        if (delta >= limit || delta < -limit) {
            std::fprintf(stderr, "[CPU FATAL] code stub branch out of range\n");
            std::abort();
        }
        if (wide) {
            words_[f.at] |= static_cast<uint32_t>(delta) & 0x3FFFFFF;
        } else {
            words_[f.at] |= (static_cast<uint32_t>(delta) & 0x7FFFF) << 5;
        }
    }
    return words_;
}
