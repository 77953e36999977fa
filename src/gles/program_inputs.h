#pragma once
// The attributes each program of the game's reads (its active inputs, learnt from the host
// once per link), and those of the executable in use, followed as the game links, uses and
// deletes programs. A draw stages only client arrays of attributes read here.
//
// The game's deletion of the program it uses reaches the host only when it stops using it:
// GL keeps such a program until then, and the host would lose it at the first program switch
// of the bridge's own (the present's), unable to give it back.
//
// Used only on the thread that holds the context.

#include <GLES2/gl2.h>

#include <cstdint>
#include <unordered_map>

class ProgramInputs {
public:
    // A new context: no program in use, none deleted; inactive, nothing is kept.
    void Reset(bool active);

    void ProgramCreated(GLuint program);
    // After the host linked the program (by glLinkProgram or from a binary).
    void ProgramLinked(GLuint program);
    // After the host was asked to use the program.
    void ProgramUsed(GLuint program);
    // The game's glDeleteProgram: made on the host now, or for the program in use once another
    // takes its place.
    void DeleteProgram(GLuint program);
    // Whether the program is the one in use, which the game deleted.
    bool DeletedInUse(GLuint program) const { return program != 0 && program == deleted_in_use_; }

    // One bit per attribute location the executable in use reads.
    uint64_t current() const { return current_; }

private:
    struct Program {
        bool linked = false;
        uint64_t inputs = 0;
    };
    void Use(GLuint program, uint64_t inputs);
    void ReleaseDeleted();

    bool active_ = false;
    std::unordered_map<GLuint, Program> programs_;
    GLuint in_use_ = 0;
    uint64_t current_ = 0;
    GLuint deleted_in_use_ = 0;  // the program in use, deleted by the game; 0 when none
};
