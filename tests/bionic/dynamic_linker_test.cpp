#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bionic_harness.h"

namespace {

using tvn_test::BionicHarness;

// Three libraries, so that the module walk has something to walk.
struct DlHarness : BionicHarness {
    DlHarness() { Boot({"bionic_core", "bionic_time", "bionic_dl"}); }
    uint64_t Open(const char* name) { return Call("do_dlopen", reinterpret_cast<uint64_t>(name)); }
    uint64_t Lookup(uint64_t handle, const char* symbol) {
        return Call("do_dlsym", handle, reinterpret_cast<uint64_t>(symbol));
    }
    std::string Error() {
        const char* text = reinterpret_cast<const char*>(Call("do_dlerror"));
        return text ? text : "(null)";
    }
};

uint64_t A(const void* p) { return reinterpret_cast<uint64_t>(p); }

TEST(BionicDl, DlopenAcceptsTheLibrariesTheHostStandsFor) {
    DlHarness h;
    std::vector<uint64_t> handles;
    for (const char* name : {static_cast<const char*>(nullptr), "", "libc.so", "libcurl.so",
                             "/system/lib64/libGLESv2.so", "libEGL.so", "libOpenSLES.so", "libTorvane.so"}) {
        const uint64_t handle = h.Open(name);
        EXPECT_NE(handle, 0u) << (name ? name : "(null)");
        handles.push_back(handle);
    }
    std::sort(handles.begin(), handles.end());
    EXPECT_EQ(std::adjacent_find(handles.begin(), handles.end()), handles.end());  // a new handle each time
    EXPECT_EQ(h.Error(), "(null)");

    for (const char* name : {"libfmodex.so", "libm.so", "LIBC.SO"}) {
        EXPECT_EQ(h.Open(name), 0u) << name;
        EXPECT_EQ(h.Error(), std::string("dlopen: library not found: ") + name);
        EXPECT_EQ(h.Error(), "(null)");  // reading the error cleared it
    }

    const uint64_t libc = h.Open("libc.so");
    EXPECT_EQ(h.Call("do_dlclose", libc), 0u);
    EXPECT_EQ(h.Lookup(libc, "strlen"), h.loader.FindHostSymbol("strlen"));  // still usable
}

TEST(BionicDl, DlsymAsksTheHookThenTheRegistryThenTheExports) {
    DlHarness h;
    std::vector<std::pair<std::string, std::string>> asked;
    h.libc.dlsym_hook = [&](const std::string& library, const std::string& symbol) -> uint64_t {
        asked.emplace_back(library, symbol);
        if (library.find("OpenSLES") == std::string::npos) return 0;
        if (symbol == "slCreateEngine") return 0x12340;
        if (symbol == "strlen") return 0x56780;  // the hook goes before the registry
        return 0;
    };
    const uint64_t sles = h.Open("libOpenSLES.so");
    EXPECT_EQ(h.Lookup(sles, "slCreateEngine"), 0x12340u);
    EXPECT_EQ(h.Lookup(sles, "strlen"), 0x56780u);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), std::make_pair(std::string("libOpenSLES.so"), std::string("slCreateEngine")));

    // The default and next pseudo-handles name no library; the hook is still asked.
    asked.clear();
    EXPECT_EQ(h.Lookup(0, "slCreateEngine"), 0u);
    EXPECT_EQ(h.Error(), "dlsym: symbol not found: slCreateEngine");
    EXPECT_EQ(h.Lookup(~uint64_t{0}, "strlen"), h.loader.FindHostSymbol("strlen"));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].first, "");
    EXPECT_EQ(asked[1].first, "");

    // Registry: host functions and code stubs; then the loaded libraries' exports.
    const uint64_t libc = h.Open("libc.so");
    EXPECT_EQ(h.Lookup(libc, "pthread_self"), h.loader.FindHostSymbol("pthread_self"));
    EXPECT_EQ(h.Lookup(libc, "strlen"), h.loader.FindHostSymbol("strlen"));
    const uint64_t exported = h.Lookup(0, "dl_fixture_export");
    EXPECT_EQ(exported, h.loader.modules[2].exports.at("dl_fixture_export"));
    EXPECT_EQ(h.cpu.CallGuest(exported), 4321u);
    // A registration of the same name goes before the export.
    const uint64_t stub = h.loader.RegisterHostFunction("dl_fixture_export", [](CpuContext& ctx) { ctx.SetX(0, 1); });
    EXPECT_EQ(h.Lookup(0, "dl_fixture_export"), stub);

    // Without a hook the registry answers at once.
    h.libc.dlsym_hook = nullptr;
    EXPECT_EQ(h.Lookup(sles, "slCreateEngine"), 0u);
    EXPECT_EQ(h.Lookup(sles, "dlopen"), h.loader.FindHostSymbol("dlopen"));
}

TEST(BionicDl, DlerrorReportsEachFailureOnce) {
    DlHarness h;
    EXPECT_EQ(h.Call("dlsym_checked", 0, A("strlen")), 1u);
    EXPECT_EQ(h.Call("dlsym_checked", 0, A("no_such_symbol")), 2u);
    // A stale failure does not make a later successful lookup look failed.
    EXPECT_EQ(h.Lookup(0, "no_such_symbol"), 0u);
    EXPECT_EQ(h.Call("dlsym_checked", 0, A("dlsym")), 1u);

    // A null symbol fails without touching the pending text.
    EXPECT_EQ(h.Lookup(0, "missing_one"), 0u);
    EXPECT_EQ(h.Lookup(0, nullptr), 0u);
    EXPECT_EQ(h.Error(), "dlsym: symbol not found: missing_one");

    // A handle dlopen never made is refused instead of being read.
    uint64_t fake[4] = {};
    EXPECT_EQ(h.Lookup(A(fake), "strlen"), 0u);
    EXPECT_EQ(h.Error(), "dlsym: invalid handle");

    // Errors are per thread.
    EXPECT_EQ(h.Open("libm.so"), 0u);
    std::string other;
    std::thread([&] { other = h.Error(); }).join();
    EXPECT_EQ(other, "(null)");
    EXPECT_EQ(h.Error(), "dlopen: library not found: libm.so");
}

TEST(BionicDl, TheHookRunsWithNoLockHeld) {
    DlHarness h;
    const uint64_t sles = h.Open("libOpenSLES.so");
    std::atomic<int> calls{0};
    uint64_t from_other_thread = 0;
    // The first answer waits for a lookup on another thread, as an initialisation that starts
    // a guest thread and waits for it would: a lock held around the hook would deadlock here.
    h.libc.dlsym_hook = [&](const std::string&, const std::string& symbol) -> uint64_t {
        if (calls++ == 0) std::thread([&] { from_other_thread = h.Lookup(sles, "slCreateEngine"); }).join();
        return symbol == "slCreateEngine" ? 0x12340 : 0;
    };
    EXPECT_EQ(h.Lookup(sles, "slCreateEngine"), 0x12340u);
    EXPECT_EQ(from_other_thread, 0x12340u);
    EXPECT_EQ(calls.load(), 2);
}

// What the guest's callback saw for one module.
struct ModuleSeen {
    uint64_t addr;
    const char* name;
    uint64_t phdr, phnum, size_argument, loads, first_type, load_end;
};

TEST(BionicDl, DlIteratePhdrListsEveryLoadedLibrary) {
    DlHarness h;
    ASSERT_EQ(h.loader.modules.size(), 3u);
    EXPECT_EQ(h.Call("list_modules", 0), 0u);
    ASSERT_EQ(h.Call("list_count"), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const LoadedModule& m = h.loader.modules[i];
        const auto* seen = reinterpret_cast<const ModuleSeen*>(h.Call("list_entry", i));
        EXPECT_EQ(seen->addr, m.bias) << m.name;
        EXPECT_STREQ(seen->name, m.name.c_str());
        EXPECT_EQ(seen->phdr, m.phdr) << m.name;
        EXPECT_EQ(seen->phnum, m.phnum) << m.name;
        EXPECT_EQ(seen->size_argument, 32u) << m.name;
        uint64_t loads = 0, load_end = 0;
        for (const ElfSegmentInfo& s : m.segments) {
            if (s.p_type != 1) continue;
            ++loads;
            load_end = std::max(load_end, s.p_vaddr + s.p_memsz);
        }
        EXPECT_EQ(seen->loads, loads) << m.name;
        EXPECT_EQ(seen->load_end, load_end) << m.name;
        EXPECT_EQ(seen->first_type, m.segments[0].p_type) << m.name;
    }
    EXPECT_STREQ(reinterpret_cast<const ModuleSeen*>(h.Call("list_entry", 2))->name, "libbionic_dl.so");

    // A non-zero answer stops the walk and is the result.
    EXPECT_EQ(h.Call("list_modules", 1), 7u);
    EXPECT_EQ(h.Call("list_count"), 1u);

    // The unwinder's search finds the library that holds the calling code.
    EXPECT_EQ(h.Call("module_index_of_own_code"), 2u);
}

}  // namespace
