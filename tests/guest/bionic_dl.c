// Guest side of the dynamic-linker functions: dlopen/dlsym/dlerror as a library resolving its
// audio back end does, and dl_iterate_phdr as a C++ unwinder walks the loaded libraries.
#include <guest_dl.h>

void* do_dlopen(const char* name) { return dlopen(name, RTLD_NOW); }
void* do_dlsym(void* handle, const char* symbol) { return dlsym(handle, symbol); }
int do_dlclose(void* handle) { return dlclose(handle); }
const char* do_dlerror(void) { return dlerror(); }

// Exported by this library and registered by nobody.
int dl_fixture_export(void) { return 4321; }

// The usual check: clear the error, look up, then ask whether the lookup failed. Bit 0: an
// address came back; bit 1: dlerror reported a failure.
int dlsym_checked(void* handle, const char* symbol) {
    dlerror();
    void* address = dlsym(handle, symbol);
    const char* error = dlerror();
    return (address != 0 ? 1 : 0) | (error != 0 ? 2 : 0);
}

// ---- dl_iterate_phdr ----

struct module_seen {
    uint64_t addr;
    const char* name;
    uint64_t phdr;
    uint64_t phnum;
    uint64_t size_argument;
    uint64_t loads;
    uint64_t first_type;
    uint64_t load_end;  // highest p_vaddr + p_memsz over the PT_LOAD headers
};

static struct module_seen g_seen[8];
static int g_seen_count;

static int collect(struct dl_phdr_info* info, size_t size, void* data) {
    int stop_at = *(int*)data;
    if (g_seen_count < 8) {
        struct module_seen* m = &g_seen[g_seen_count];
        m->addr = info->dlpi_addr;
        m->name = info->dlpi_name;
        m->phdr = (uint64_t)info->dlpi_phdr;
        m->phnum = info->dlpi_phnum;
        m->size_argument = size;
        m->loads = 0;
        m->load_end = 0;
        m->first_type = info->dlpi_phnum ? info->dlpi_phdr[0].p_type : 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
            const Elf64_Phdr* p = &info->dlpi_phdr[i];
            if (p->p_type != PT_LOAD) continue;
            ++m->loads;
            if (p->p_vaddr + p->p_memsz > m->load_end) m->load_end = p->p_vaddr + p->p_memsz;
        }
    }
    ++g_seen_count;
    return g_seen_count == stop_at ? 7 : 0;
}

// Walks the modules, stopping with 7 after `stop_at` callbacks (0: never). Returns the walk's
// answer; list_count and list_entry read what the callbacks saw.
int list_modules(int stop_at) {
    g_seen_count = 0;
    return dl_iterate_phdr(collect, &stop_at);
}

int list_count(void) { return g_seen_count; }
const struct module_seen* list_entry(int i) { return &g_seen[i]; }

struct pc_search {
    uint64_t pc;
    int index;
    int found;
};

static int find_pc(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    struct pc_search* search = data;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const Elf64_Phdr* p = &info->dlpi_phdr[i];
        uint64_t start = info->dlpi_addr + p->p_vaddr;
        if (p->p_type == PT_LOAD && search->pc >= start && search->pc < start + p->p_memsz) {
            search->found = search->index;
            return 1;
        }
    }
    ++search->index;
    return 0;
}

// The unwinder's question: which loaded library holds this code address? Returns its index in
// load order, or -1.
int module_index_of_own_code(void) {
    struct pc_search search = {(uint64_t)&module_index_of_own_code, 0, -1};
    dl_iterate_phdr(find_pc, &search);
    return search.found;
}
