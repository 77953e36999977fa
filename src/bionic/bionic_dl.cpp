// The dynamic-linker functions. Nothing is loaded through them: dlopen hands out handles for the
// libraries the host stands in for, dlsym asks the hook (the audio bridge), then the host
// registry, then the loaded libraries' exports, and dl_iterate_phdr walks the loaded modules.
#include <list>
#include <mutex>
#include <string>
#include <unordered_set>

#include "bionic/bionic_families.h"
#include "guest/guest_ptr.h"

namespace {

// What a handle stands for: the name given to dlopen (empty for the program itself).
struct DlHandle {
    std::string name;
};

// Handles are never removed, so each stays valid until the process ends.
std::mutex& g_dl_mutex = *new std::mutex;
std::list<DlHandle>& g_dl_handles = *new std::list<DlHandle>;
std::unordered_set<uint64_t>& g_dl_handle_addresses = *new std::unordered_set<uint64_t>;

// The pending error text, and the text dlerror last handed out (valid until the next dlerror).
thread_local std::string tls_dlerror;
thread_local std::string tls_dlerror_shown;

const char* const kStandInLibraries[] = {"libc", "libTorvane", "libGLES", "libEGL", "libOpenSLES"};

// The pseudo-handles of the default and the next search.
constexpr uint64_t kDefaultHandle = 0;
constexpr uint64_t kNextHandle = ~uint64_t{0};

bool IsStandIn(const std::string& name) {
    if (name.empty()) return true;
    for (const char* library : kStandInLibraries) {
        if (name.find(library) != std::string::npos) return true;
    }
    return false;
}

void Dlopen(BionicRuntime&, CpuContext& ctx) {
    const uint64_t name_address = ctx.GetX(0);
    const std::string name = name_address != 0 ? GuestString(name_address) : "";
    if (!IsStandIn(name)) {
        tls_dlerror = "dlopen: library not found: " + name;
        ctx.SetX(0, 0);
        return;
    }
    std::lock_guard<std::mutex> lock(g_dl_mutex);
    g_dl_handles.push_back(DlHandle{name});
    const uint64_t handle = GuestAddress(&g_dl_handles.back());
    g_dl_handle_addresses.insert(handle);
    ctx.SetX(0, handle);
}

// The library name a handle stands for; false for an address dlopen never handed out.
bool HandleLibraryName(uint64_t handle, std::string& name) {
    if (handle == kDefaultHandle || handle == kNextHandle) {
        name.clear();
        return true;
    }
    std::lock_guard<std::mutex> lock(g_dl_mutex);
    if (g_dl_handle_addresses.count(handle) == 0) return false;
    name = GuestPtr<const DlHandle>(handle)->name;
    return true;
}

// No lock of this library is held while the hook runs: the audio bridge initialises inside
// its first answer and may run guest code or come back here from another thread.
uint64_t AskHook(BionicRuntime& rt, const std::string& library, const std::string& symbol) {
    if (!rt.dlsym_hook) return 0;
    return rt.dlsym_hook(library, symbol);
}

void Dlsym(BionicRuntime& rt, CpuContext& ctx) {
    const uint64_t handle = ctx.GetX(0);
    const uint64_t symbol_address = ctx.GetX(1);
    if (symbol_address == 0) {
        ctx.SetX(0, 0);
        return;
    }
    const std::string symbol = GuestString(symbol_address);
    std::string library;
    if (!HandleLibraryName(handle, library)) {
        tls_dlerror = "dlsym: invalid handle";
        ctx.SetX(0, 0);
        return;
    }
    uint64_t address = AskHook(rt, library, symbol);
    if (address == 0) address = rt.loader.FindHostSymbol(symbol);
    if (address == 0) address = rt.loader.FindExport(symbol);
    if (address == 0) tls_dlerror = "dlsym: symbol not found: " + symbol;
    ctx.SetX(0, address);
}

void Dlclose(BionicRuntime&, CpuContext& ctx) { ctx.SetW(0, 0); }

// Reading the error clears it, so `dlerror(); dlsym(); dlerror()` tells whether dlsym failed.
void Dlerror(BionicRuntime&, CpuContext& ctx) {
    if (tls_dlerror.empty()) {
        ctx.SetX(0, 0);
        return;
    }
    tls_dlerror_shown = std::move(tls_dlerror);
    tls_dlerror.clear();
    ctx.SetX(0, GuestAddress(tls_dlerror_shown.c_str()));
}

// The first 32 bytes of the AArch64 dl_phdr_info record.
struct PhdrInfo {
    uint64_t addr;
    uint64_t name;
    uint64_t phdr;
    uint16_t phnum;
    uint8_t zero[6];
};
static_assert(sizeof(PhdrInfo) == 32);

// The callbacks run as nested guest calls on this thread; the record lives on the host stack
// for the duration of one callback.
void DlIteratePhdr(BionicRuntime& rt, CpuContext& ctx) {
    const uint64_t callback = ctx.GetX(0);
    const uint64_t data = ctx.GetX(1);
    for (const LoadedModule& module : rt.loader.modules) {
        PhdrInfo info{};
        info.addr = module.bias;
        info.name = GuestAddress(module.name.c_str());
        info.phdr = module.phdr;
        info.phnum = module.phnum;
        const auto result = static_cast<uint32_t>(rt.cpu.CallGuest(callback, {GuestAddress(&info), sizeof(info), data}));
        if (result != 0) {
            ctx.SetW(0, result);
            return;
        }
    }
    ctx.SetW(0, 0);
}

const BionicFunction kDynamicLinkerFunctions[] = {
    {"dlopen", Dlopen},
    {"dlsym", Dlsym},
    {"dlclose", Dlclose},
    {"dlerror", Dlerror},
    {"dl_iterate_phdr", DlIteratePhdr},
};

}  // namespace

// The system libraries whose functions the host answers: a guest library that names them in
// DT_NEEDED needs nothing more to be loaded. The OpenSL ES library is the audio bridge's, which
// registers it with its names.
const char* const kStoodInSystemLibraries[] = {"libc.so",   "libm.so",         "libdl.so",     "liblog.so",
                                               "libEGL.so", "libGLESv1_CM.so", "libGLESv2.so", "libGLESv3.so"};

void RegisterDynamicLinker(BionicRuntime& rt) {
    rt.RegisterFamily(kDynamicLinkerFunctions);
    for (const char* library : kStoodInSystemLibraries) rt.loader.RegisterHostLibrary(library);
}
