#pragma once
// Procedures the guest fetches through eglGetProcAddress beyond the names bound at load time.

#include <initializer_list>
#include <string_view>

// Whether the host really offers a procedure the bridge forwards: core OpenGL ES 3.0 names
// need a context of major version 3 or more, extension names their extension in the host's
// GL (or, for EGL names, EGL) extension list. The host's own eglGetProcAddress answers every
// gl name with something callable, so the answer alone proves nothing. Names the bridge does
// not forward are never offered.
bool IsProcOffered(std::string_view name, std::string_view gl_extensions, std::string_view egl_extensions,
                   int gl_major);

// The host's procedure of the first of the names that the host offers, as IsProcOffered decides
// for the game; null when it offers none of them.
void* FirstOfferedProc(std::initializer_list<const char*> names, std::string_view gl_extensions, int gl_major);
