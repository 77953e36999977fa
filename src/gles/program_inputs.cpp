#include "gles/program_inputs.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <vector>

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

}  // namespace

void ProgramInputs::Reset(bool active) {
    active_ = active;
    inputs_.clear();
    current_ = 0;
}

void ProgramInputs::Forget(GLuint program) {
    if (active_) inputs_.erase(program);
}

void ProgramInputs::Linked(GLuint program, bool linked, bool in_use) {
    if (!active_) return;
    if (!linked) {
        inputs_.erase(program);
        return;
    }
    const uint64_t inputs = ReadInputs(program);
    inputs_[program] = inputs;
    if (in_use) current_ = inputs;
}

// A program linked where the bridge did not see it is asked of the host once.
void ProgramInputs::Used(GLuint program) {
    if (!active_) return;
    if (program == 0) {
        current_ = 0;
        return;
    }
    const auto it = inputs_.find(program);
    current_ = it != inputs_.end() ? it->second : inputs_.emplace(program, ReadInputs(program)).first->second;
}
