#include "gles/program_inputs.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <vector>

#include "gles/gl_state.h"

namespace {

// Attribute locations a variable of the type takes: a matrix one per column.
GLuint LocationsOf(GLenum type) {
    switch (type) {
        case GL_FLOAT_MAT2:
        case GL_FLOAT_MAT2x3:
        case GL_FLOAT_MAT2x4: return 2;
        case GL_FLOAT_MAT3:
        case GL_FLOAT_MAT3x2:
        case GL_FLOAT_MAT3x4: return 3;
        case GL_FLOAT_MAT4:
        case GL_FLOAT_MAT4x2:
        case GL_FLOAT_MAT4x3: return 4;
        default: return 1;
    }
}

// The locations a linked program's active attributes take; built-in inputs (gl_VertexID and
// the like) have none.
uint64_t ReadInputs(GLuint program) {
    GLint count = 0, longest = 0;
    glGetProgramiv(program, GL_ACTIVE_ATTRIBUTES, &count);
    glGetProgramiv(program, GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, &longest);
    std::vector<char> name(static_cast<size_t>(std::max(longest, 1)));
    uint64_t inputs = 0;
    for (GLint i = 0; i < count; ++i) {
        GLint size = 0;
        GLenum type = 0;
        name[0] = '\0';
        glGetActiveAttrib(program, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()), nullptr, &size, &type,
                          name.data());
        const GLint location = glGetAttribLocation(program, name.data());
        if (location < 0) continue;
        const GLuint taken = LocationsOf(type) * static_cast<GLuint>(std::max(size, 1));
        for (GLuint k = 0; k < taken && static_cast<GLuint>(location) + k < 64; ++k) {
            inputs |= uint64_t{1} << (static_cast<GLuint>(location) + k);
        }
    }
    return inputs;
}

// Whether the host holds a successfully linked program of that name; asks nothing that could
// raise an error of its own for a name that is no program.
bool LinkedOnHost(GLuint program) {
    if (glIsProgram(program) != GL_TRUE) return false;
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    return linked == GL_TRUE;
}

}  // namespace

void ProgramInputs::Reset(bool active) {
    active_ = active;
    programs_.clear();
    in_use_ = 0;
    current_ = 0;
    deleted_in_use_ = 0;
}

// A name the host hands out again belongs to a program not linked yet.
void ProgramInputs::ProgramCreated(GLuint program) {
    if (active_) programs_.erase(program);
}

// A failed link leaves the executable in use as it was, though the program can no longer be
// used; a successful one of the program in use replaces its executable at once.
void ProgramInputs::ProgramLinked(GLuint program) {
    if (!active_ || program == 0) return;
    Program& entry = programs_[program];
    entry.linked = LinkedOnHost(program);
    entry.inputs = entry.linked ? ReadInputs(program) : 0;
    if (entry.linked && program == in_use_) current_ = entry.inputs;
}

// The host refuses a program that is not linked (or no program at all) and keeps the one in
// use; a name the bridge has not seen linked is asked of the host once.
void ProgramInputs::ProgramUsed(GLuint program) {
    if (deleted_in_use_ != 0 && program != deleted_in_use_) ReleaseDeleted();
    if (!active_) return;
    if (program == 0) return Use(0, 0);
    const auto it = programs_.find(program);
    if (it != programs_.end()) {
        if (it->second.linked) Use(program, it->second.inputs);
        return;
    }
    if (static_cast<GLuint>(GetInt(GL_CURRENT_PROGRAM)) != program) return;
    const uint64_t inputs = ReadInputs(program);
    programs_[program] = {true, inputs};
    Use(program, inputs);
}

void ProgramInputs::Use(GLuint program, uint64_t inputs) {
    in_use_ = program;
    current_ = inputs;
}

// The program the game deleted while using it goes once the host uses another; one the host
// refused leaves it in use.
void ProgramInputs::ReleaseDeleted() {
    if (static_cast<GLuint>(GetInt(GL_CURRENT_PROGRAM)) == deleted_in_use_) return;
    glDeleteProgram(deleted_in_use_);
    programs_.erase(deleted_in_use_);
    deleted_in_use_ = 0;
}

void ProgramInputs::DeleteProgram(GLuint program) {
    if (program != 0 && static_cast<GLuint>(GetInt(GL_CURRENT_PROGRAM)) == program) {
        deleted_in_use_ = program;
        return;
    }
    glDeleteProgram(program);
    programs_.erase(program);  // a name that is no program is in no entry
}
