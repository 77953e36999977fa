#pragma once
// The attributes each program of the game's reads (its active inputs, learnt from the host
// once per link), and those of the executable in use, followed as the game links, uses and
// deletes programs. A draw stages only client arrays of attributes read here.
//
// Used only on the thread that holds the context.

#include <GLES2/gl2.h>

#include <cstdint>
#include <unordered_map>

class ProgramInputs {
public:
    // A new context: no program in use; inactive, nothing is kept.
    void Reset(bool active);

    void ProgramCreated(GLuint program);
    // After the host linked the program (by glLinkProgram or from a binary).
    void ProgramLinked(GLuint program);
    // After the host was asked to use the program.
    void ProgramUsed(GLuint program);
    void ProgramDeleted(GLuint program);

    // One bit per attribute location the executable in use reads.
    uint64_t current() const { return current_; }

private:
    struct Program {
        bool linked = false;
        uint64_t inputs = 0;
    };
    void Use(GLuint program, uint64_t inputs);

    bool active_ = false;
    std::unordered_map<GLuint, Program> programs_;
    GLuint in_use_ = 0;
    uint64_t current_ = 0;
    // The program in use was deleted: its name goes when another program takes its place.
    bool in_use_deleted_ = false;
};
