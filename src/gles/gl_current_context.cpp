/*
 * Backs GlContextCurrent. A thread's yes is cached until ForgetGlContextState clears it. A no is
 * asked of EGL again on every call, and only the thread's first no is reported.
 */
#include "gles/gl_current_context.h"

#include <EGL/egl.h>

#include <cstdio>
#include <cstring>

namespace gl_current_context {

constinit thread_local bool tls_known_current = false;

namespace {
thread_local bool tls_reported = false;
}  // namespace

bool AskEgl() {
    if (eglGetCurrentContext() != EGL_NO_CONTEXT) {
        tls_known_current = true;
        return true;
    }
    if (!tls_reported) {
        tls_reported = true;
        std::fprintf(stderr, "[GLES] %s called on a thread without a current GL context; GL calls there do nothing\n",
                     GuestCallName());
    }
    return false;
}

}  // namespace gl_current_context

void ForgetGlContextState() { gl_current_context::tls_known_current = false; }

const char* GuestCallName() {
    const char* name = CpuRuntime::LastSvcName();
    // A stub fetched at run time is named "dyn:" followed by the guest's name, so those four
    // characters are skipped.
    return std::strncmp(name, "dyn:", 4) == 0 ? name + 4 : name;
}
