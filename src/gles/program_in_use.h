#pragma once
// The program the game uses, as the host took it, and the game's deletion of that program,
// followed from the game's own calls on every host.
//
// The game's deletion of the program it uses reaches the host only when it stops using it:
// GL keeps such a program until then, and the host would lose it at the first program switch
// of the bridge's own (the present's), unable to give it back.
//
// Used only on the thread that holds the context.

#include <GLES2/gl2.h>

#include <unordered_map>

#include "gles/program_inputs.h"

// Whether the host holds a program of that name whose last link succeeded: the one question of
// a program's link, asked here only. Raises no error of its own for a name that is no program.
bool HostProgramLinked(GLuint program);

class ProgramInUse {
public:
    // inputs hears of each link, use and deletion.
    explicit ProgramInUse(ProgramInputs& inputs) : inputs_(inputs) {}

    // A new context: no program in use, none deleted, no link known.
    void Reset();

    // After the host made a program: a name handed out again belongs to a program not linked yet.
    void Created(GLuint program);
    // After the host linked the program (by glLinkProgram or from a binary).
    void Linked(GLuint program);
    // After the host was asked to use the program.
    void Used(GLuint program);
    // The game's glDeleteProgram: made on the host now, or for the program in use once another
    // takes its place.
    void Delete(GLuint program);

    // Whether the program is the one in use, which the game deleted.
    bool DeletedInUse(GLuint program) const { return program != 0 && program == deleted_in_use_; }

private:
    bool Usable(GLuint program);
    void DeleteOnHost(GLuint program);

    ProgramInputs& inputs_;
    std::unordered_map<GLuint, bool> linked_;  // whether each program's last link succeeded
    GLuint in_use_ = 0;
    GLuint deleted_in_use_ = 0;  // the program in use, deleted by the game; 0 when none
};
