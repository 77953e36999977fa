// The runtime object, the render-thread queue and the order of class registration.
#include "java_classes/varnholt_runtime.h"

#include <SDL.h>

#include <iterator>
#include <utility>

#include "guest/cpu_dynarmic.h"
#include "guest/elf_loader.h"
#include "java_classes/class_families.h"
#include "java_classes/link_opener.h"
#include "jvm/fake_jvm.h"

// Records the constructing thread as the main thread. RegisterClasses records its own thread
// again, and OnMainThread compares against whichever was set last.
VarnholtRuntime::VarnholtRuntime(CpuRuntime& cpu, ElfLoader& loader, ScreenSizeFn render_size, FakeJvm& jvm,
                                 LayeredVfs& vfs, const PcConfig& config)
    : cpu(cpu),
      loader(loader),
      render_size(std::move(render_size)),
      jvm(jvm),
      vfs(vfs),
      config(config),
      open_link(OpenLinkWithDesktop),
      main_thread_(std::this_thread::get_id()) {}

VarnholtRuntime::~VarnholtRuntime() = default;

void VarnholtRuntime::PostGlCallback(GlCallback callback) {
    std::lock_guard<std::mutex> lock(gl_queue_mutex);
    gl_queue.push_back(std::move(callback));
}

void VarnholtRuntime::PumpGlCallbacks() {
    std::vector<GlCallback> taken;
    {
        std::lock_guard<std::mutex> lock(gl_queue_mutex);
        // Swapping takes the whole queue and leaves gl_queue empty. Callbacks posted during the
        // pump, including by a running callback, land in the fresh queue and wait for the next
        // pump. The mutex is not held while callbacks run, so a callback can post without
        // deadlocking.
        taken.swap(gl_queue);
    }
    for (auto it = taken.begin(); it != taken.end(); ++it) {
        // Empty callbacks are skipped rather than called.
        if (!*it) continue;
        try {
            (*it)();
        } catch (...) {
            // The answers after the failing one are still owed: they run at the next pump, ahead
            // of what was posted meanwhile.
            std::lock_guard<std::mutex> lock(gl_queue_mutex);
            // The failing callback itself is not put back. Example: taken holds A, B, C and B
            // throws while D was posted meanwhile; the queue becomes C, D.
            gl_queue.insert(gl_queue.begin(), std::make_move_iterator(std::next(it)),
                            std::make_move_iterator(taken.end()));
            throw;
        }
    }
}

void VarnholtRuntime::RegisterClasses() {
    // Reset here because the registering thread is the one OnMainThread treats as the main thread.
    main_thread_ = std::this_thread::get_id();
    // Defined later by the online services; the object only needs to exist for getAssetManager.
    asset_manager_object = jvm.NewObjectInstance("android/content/res/AssetManager");
    // Pinned so that no release by guest code frees the object getAssetManager hands out.
    jvm.PinHandle(asset_manager_object);
    RegisterActivityClasses(*this);
    RegisterPlatformClasses(*this);
    RegisterFontClasses(*this);
    RegisterLiveryBakerClass(*this);
    RegisterServiceClasses(*this);
    RegisterMoviePlayerClass(*this);
    RegisterTextFieldClass(*this);
}

bool VarnholtRuntime::PostActivityNative(const std::string& name, uint64_t value) {
    // FindExport answers 0 for a name the game does not export; nothing is posted then.
    const uint64_t address = loader.FindExport(name);
    if (address == 0) return false;
    // activity_object is read through `this` when the callback runs, not when it is posted.
    PostGlCallback([this, address, value] { jvm.CallGameNative(address, {activity_object, value}); });
    return true;
}

bool VarnholtRuntime::OnMainThread() const { return std::this_thread::get_id() == main_thread_; }

void VarnholtRuntime::SetClipboardText(std::string text) {
    // The text is moved into the lambda so it stays alive until the render thread runs it.
    auto put = [text = std::move(text)] { SDL_SetClipboardText(text.c_str()); };
    if (OnMainThread()) {
        put();
    } else {
        PostGlCallback(std::move(put));
    }
}
