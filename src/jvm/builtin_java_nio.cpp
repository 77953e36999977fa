// java.nio: direct byte buffers. A buffer has no position or limit of its own: its limit is
// its capacity.
#include "jvm/builtin_classes.h"
#include "jvm/fake_jvm.h"

namespace {

// A zero-filled buffer of the size in the low 32 bits of the argument; sizes below 1 give an
// empty buffer, and a size above the VM's cap gives null with OutOfMemoryError pending.
JniVal AllocateDirect(FakeJvm& jvm, uint64_t, const JniArgs& args) {
    const int32_t size = static_cast<int32_t>(args[0].l);
    return JniVal::FromHandle(jvm.NewDirectByteBuffer(nullptr, size > 0 ? static_cast<uint64_t>(size) : 0, true));
}

JniVal Capacity(FakeJvm& jvm, uint64_t self, const JniArgs&) {
    auto buffer = jvm.GetJniObject(self);
    return JniVal::FromInt(buffer ? static_cast<int32_t>(buffer->capacity) : 0);
}

// The byte order argument is ignored: the buffer itself is the answer.
JniVal Order(FakeJvm&, uint64_t self, const JniArgs&) { return JniVal::FromHandle(self); }

}  // namespace

void RegisterJavaNioClasses(FakeJvm& jvm) {
    RegisterBuiltinClass(jvm, "java/nio/ByteBuffer", "",
                         {{"capacity", Capacity}, {"limit", Capacity}, {"order", Order}},
                         {{"allocateDirect", AllocateDirect}});
    RegisterBuiltinClass(jvm, "java/nio/DirectByteBuffer", "java/nio/ByteBuffer", {});
}
