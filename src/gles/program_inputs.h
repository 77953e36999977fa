#pragma once
// The attributes each program of the game's reads (its active inputs, learnt from the host
// once per link), and those of the executable in use. A draw stages only client arrays of
// attributes read here. Told by ProgramInUse, which keeps the program in use, as programs are
// linked, used and deleted.
//
// Used only on the thread that holds the context.

#include <GLES2/gl2.h>

#include <cstdint>
#include <unordered_map>

class ProgramInputs {
public:
    // A new context: no program known, no attribute read. Inactive (a host that takes client
    // arrays everywhere), nothing is kept and current() stays 0.
    void Reset(bool active);

    // The program is no more, or its name belongs to a new program.
    void Forget(GLuint program);
    // After the host linked the program; in_use when it is the program in use, whose
    // executable a successful link replaces at once (a failed one leaves it running).
    void Linked(GLuint program, bool linked, bool in_use);
    // After the host took the program (0 or a linked one) as the program in use.
    void Used(GLuint program);

    // One bit per attribute location the executable in use reads.
    uint64_t current() const { return current_; }

private:
    bool active_ = false;
    std::unordered_map<GLuint, uint64_t> inputs_;  // of each program whose last link succeeded
    uint64_t current_ = 0;
};
