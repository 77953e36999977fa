// The per-thread JNI state: the pending Java exception and the local frames.
#include <cstdio>

#include "jvm/fake_jvm.h"

namespace {

// One record per host thread, made on first use and freed with the thread (frame lists only:
// no reference count changes). A record left by an earlier VM is started afresh.
struct ThreadJniSlot {
    uint64_t vm_serial = 0;
    JniThreadState state;
};
thread_local ThreadJniSlot tls_jni;

}  // namespace

JniThreadState& FakeJvm::ThreadState() {
    if (tls_jni.vm_serial != serial) {
        tls_jni.vm_serial = serial;
        tls_jni.state = JniThreadState{};
    }
    return tls_jni.state;
}

// As in a VM, the thrower keeps no reference: the exception lives while it is pending, and
// longer only through references guest code takes (ExceptionOccurred); its message with it.
void FakeJvm::ThrowException(const std::string& class_name, const std::string& message) {
    const uint64_t exception = NewObjectInstance(class_name);
    const uint64_t text = NewStringUtf(message);
    SetInstanceObjectField(exception, "message", text);
    DeleteLocalRef(text);
    SetPendingException(exception);
    DeleteLocalRef(exception);
}

// A pending exception keeps its object until it is cleared or replaced: guest code deletes its
// own reference right after Throw, and ExceptionOccurred must still name a live object.
void FakeJvm::SetPendingException(uint64_t handle) {
    JniThreadState& thread = ThreadState();
    const uint64_t before = thread.pending_exception;
    if (handle == before) return;
    thread.pending_exception = handle;
    if (handle != 0) AddVmHold(handle);
    if (before != 0) DropVmHold(before);
}

uint64_t FakeJvm::PendingException() { return ThreadState().pending_exception; }

bool FakeJvm::HasException() { return ThreadState().pending_exception != 0; }

void FakeJvm::ClearException() { SetPendingException(0); }

void FakeJvm::DescribeException() {
    const uint64_t pending = PendingException();
    if (pending == 0) return;
    auto exception = GetJniObject(pending);
    const std::string class_name = exception ? exception->class_name : "?";
    const std::string message = exception ? GetStringUtf(exception->GetField("message").Handle()) : std::string();
    std::fprintf(stderr, "[JNI EXCEPTION] %s: %s\n", class_name.c_str(), message.c_str());
}
