// MoviePlayer: movies are not played. The game is told on the next frame that the movie has
// finished, never inside its call of play.
#include <cstdio>
#include <string>

#include "guest/elf_loader.h"
#include "java_classes/class_families.h"
#include "java_classes/class_helpers.h"
#include "java_classes/varnholt_runtime.h"
#include "jvm/fake_jvm.h"

namespace {

// Drops one hold of the VM on the object when it goes, however the call before it ends.
struct VmHoldRelease {
    FakeJvm& jvm;
    uint64_t object;
    ~VmHoldRelease() { jvm.DropVmHold(object); }
};

constexpr const char* kMoviePlayer = "com/varnholt/torvane/MoviePlayer";
constexpr const char* kCompletionNative = "Java_com_varnholt_torvane_MoviePlayer_OnCompletionNative";

// play(path, native handle).
JniMethodFn PlayMethod(VarnholtRuntime& runtime) {
    return [&runtime](FakeJvm& jvm, uint64_t player, const JniArgs& args) {
        const uint64_t handle = args[1].Handle();
        std::printf("[TVN] MoviePlayer.play('%s') -> skipping to OnCompletionNative\n",
                    LogArgText(jvm, args, 0).c_str());
        const uint64_t address = runtime.loader.FindExport(kCompletionNative);
        if (address == 0 || handle == 0) return JniVal{};
        // The completion names the player a frame later: held until that call is over. A
        // completion that never runs (the runtime goes first) leaves its hold to the VM's end.
        jvm.AddVmHold(player);
        runtime.PostGlCallback([&jvm, address, player, handle] {
            const VmHoldRelease release{jvm, player};
            jvm.CallGameNative(address, {player, handle});
        });
        return JniVal{};
    };
}

}  // namespace

void RegisterMoviePlayerClass(VarnholtRuntime& runtime) {
    const JniMethodFn nothing = ConstantMethod(JniVal{});
    runtime.jvm.RegisterJniClass(MakeClassDef(kMoviePlayer, {}, {{"pause", nothing}, {"resume", nothing}},
                                              {{"play", PlayMethod(runtime)}, {"stop", nothing}}));
}
