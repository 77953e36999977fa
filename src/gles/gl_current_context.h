#pragma once
// Whether the calling thread has a GL context current. The guest's GL calls on a thread
// without one can do nothing: they answer 0 and touch none of the bridge's state, so only the
// thread holding the context ever changes it, and the first such call on each thread is
// reported with a "[GLES]" line naming it.
//
// Asking EGL costs over a microsecond, too much for every forwarded call, so a thread
// remembers that it found a context until the bridge changes the thread's current context
// (which only calls on that very thread can do).

#include <type_traits>

#include "gles/guest_prototype.h"

namespace gl_current_context {
extern constinit thread_local bool tls_known_current;
bool AskEgl();
}  // namespace gl_current_context

inline bool GlContextCurrent() {
    return gl_current_context::tls_known_current || gl_current_context::AskEgl();
}

// After each eglMakeCurrent on the calling thread.
void ForgetGlContextState();

// The name of the guest's call running on this thread as the guest asked for it (a procedure
// fetched at run time without its stub's "dyn:"), for lines that name the call.
const char* GuestCallName();

// The host function forwarding a guest GL call to F when the thread has a context.
template <auto F>
void ForwardGl(CpuContext& ctx) {
    using Signature = std::remove_pointer_t<decltype(F)>;
    if (GlContextCurrent()) [[likely]] {
        guest_prototype::Prototype<Signature>::Call(ctx, F);
    } else {
        guest_prototype::Prototype<Signature>::ReturnZero(ctx);
    }
}
