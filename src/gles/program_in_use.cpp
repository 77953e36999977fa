#include "gles/program_in_use.h"

bool HostProgramLinked(GLuint program) {
    if (glIsProgram(program) != GL_TRUE) return false;
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    return linked == GL_TRUE;
}

void ProgramInUse::Reset() {
    linked_.clear();
    in_use_ = 0;
    deleted_in_use_ = 0;
}

void ProgramInUse::Created(GLuint program) {
    linked_.erase(program);
    inputs_.Forget(program);
}

void ProgramInUse::Linked(GLuint program) {
    if (program == 0) return;
    const bool linked = HostProgramLinked(program);
    linked_[program] = linked;
    inputs_.Linked(program, linked, program == in_use_);
}

// The host takes 0 or a program whose last link succeeded; anything else leaves the program in
// use as it was (one whose relink failed keeps running its last good executable).
void ProgramInUse::Used(GLuint program) {
    if (program != 0 && !Usable(program)) return;
    in_use_ = program;
    if (deleted_in_use_ != 0 && program != deleted_in_use_) {
        DeleteOnHost(deleted_in_use_);
        deleted_in_use_ = 0;
    }
    inputs_.Used(program);
}

// A name the bridge has not seen linked is asked of the host once.
bool ProgramInUse::Usable(GLuint program) {
    const auto it = linked_.find(program);
    return it != linked_.end() ? it->second : linked_.emplace(program, HostProgramLinked(program)).first->second;
}

void ProgramInUse::Delete(GLuint program) {
    if (program != 0 && program == in_use_) {
        deleted_in_use_ = program;
        return;
    }
    DeleteOnHost(program);
}

void ProgramInUse::DeleteOnHost(GLuint program) {
    glDeleteProgram(program);
    linked_.erase(program);
    inputs_.Forget(program);
}
