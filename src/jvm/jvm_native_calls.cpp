// The host calling the game's natives, each inside its own local frame.
#include <cstring>
#include <string>
#include <vector>

#include "jvm/fake_jvm.h"

namespace {

std::vector<uint64_t> FloatBits(std::initializer_list<float> floats) {
    std::vector<uint64_t> bits;
    bits.reserve(floats.size());
    for (float f : floats) {
        uint32_t b;
        std::memcpy(&b, &f, sizeof(b));
        bits.push_back(b);
    }
    return bits;
}

}  // namespace

uint64_t FakeJvm::CallGameNative(uint64_t address, std::initializer_list<uint64_t> args,
                                 std::initializer_list<float> floats,
                                 const std::function<void(uint64_t result)>& read_result) {
    if (address == 0) return 0;
    std::vector<uint64_t> registers;
    registers.reserve(args.size() + 1);
    // The VM's env value goes in the first register, ahead of the caller's arguments.
    registers.push_back(env);
    registers.insert(registers.end(), args.begin(), args.end());
    const std::vector<uint64_t> vector_bits = FloatBits(floats);

    // Only an exception that is new after the call is described and cleared; one already pending
    // before the call is left in place.
    const uint64_t exception_before = PendingException();
    PushLocalFrame();
    const uint64_t result = runtime.CallGuestRaw(address, registers, vector_bits);
    // read_result runs before the frame is popped, so it can still use local references the native
    // returned.
    if (read_result) read_result(result);
    PopLocalFrame(0);
    const uint64_t exception = PendingException();
    if (exception != 0 && exception != exception_before) {
        DescribeException();
        ClearException();
    }
    return result;
}

void FakeJvm::CountFrame() {
    const uint64_t frame = ++frames_counted;
    // Live handles are logged on every kLiveHandleLogFrames-th counted frame, e.g. frames 600 and
    // 1200 if that constant is 600.
    if (frame % kLiveHandleLogFrames == 0) {
        LogLiveHandles(("frame " + std::to_string(frame)).c_str());
    }
}
