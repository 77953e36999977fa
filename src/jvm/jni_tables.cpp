// The JNINativeInterface and JNIInvokeInterface tables in the VM's table page. Every slot is the
// address of an SVC stub; slots no group implements report each call and answer 0.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "guest/guest_ptr.h"
#include "jvm/fake_jvm.h"
#include "jvm/jni_groups.h"
#include "jvm/jni_slots.h"

namespace {

// The body every slot starts with: it prints the slot number and the caller's return address, then
// answers 0 in X0 and returns, so the guest keeps running.
HostFunction UnimplementedSlot(int slot) {
    return [slot](CpuContext& ctx) {
        std::fprintf(stderr, "[JNI FATAL] Unimplemented JNINativeInterface slot %d (LR=0x%llx)\n", slot,
                     static_cast<unsigned long long>(ctx.GetLR()));
        ctx.SetX(0, 0);
    };
}

}  // namespace

// Every native slot, reserved ones included, first gets its own unimplemented stub, so any slot no
// group sets still holds a callable address. The groups then replace slots through SetJniSlot, in
// the order of kJniFunctionGroups. Invoke slots start at 0, and slots 0 to 2 stay 0.
void FakeJvm::InitTables() {
    for (int slot = 0; slot < kNativeSlotCount; ++slot) {
        const uint64_t stub = runtime.AllocateSvcStub("JNI::unimpl_" + std::to_string(slot), UnimplementedSlot(slot));
        StoreGuestValue<uint64_t>(jni_page + 8 * slot, stub);
    }
    for (int slot = 0; slot < kInvokeSlotCount; ++slot) StoreGuestValue<uint64_t>(invoke_table + 8 * slot, 0);
    RegisterJniInvokeFunctions(*this);
    for (auto group : kJniFunctionGroups) group(*this);
}

// A slot without a name (0 to 3, 233 to 235, or outside the table) stops the process, so no group
// can fill a slot that has no JNI function.
void FakeJvm::SetJniSlot(int slot, HostFunction body) {
    const std::string& name = JniFunctionName(slot);
    if (name.empty()) {
        std::fprintf(stderr, "[JNI FATAL] No JNI function lives in slot %d\n", slot);
        std::abort();
    }
    StoreGuestValue<uint64_t>(jni_page + 8 * slot, runtime.AllocateSvcStub("JNI::" + name, std::move(body)));
}

void FakeJvm::SetJniSlots(std::span<const JniSlotBody> bodies) {
    for (const JniSlotBody& body : bodies) {
        SetJniSlot(body.slot, [this, fn = body.fn](CpuContext& ctx) { fn(*this, ctx); });
    }
}

uint64_t FakeJvm::JniSlotAddress(int slot) const { return LoadGuestValue<uint64_t>(jni_page + 8 * slot); }

uint64_t FakeJvm::InvokeSlotAddress(int slot) const { return LoadGuestValue<uint64_t>(invoke_table + 8 * slot); }
