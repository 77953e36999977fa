// The dynamic-linker functions as an Android AArch64 program sees them: prototypes, constants
// and the program-header records of dl_iterate_phdr.
#ifndef GUEST_DL_H
#define GUEST_DL_H

#include <stddef.h>
#include <stdint.h>

#define RTLD_LAZY 1
#define RTLD_NOW 2
#define RTLD_DEFAULT ((void*)0)
#define RTLD_NEXT ((void*)-1L)

#define PT_LOAD 1
#define PT_DYNAMIC 2
#define PT_PHDR 6

typedef struct {
    uint32_t p_type;
    uint32_t p_flags;
    uint64_t p_offset;
    uint64_t p_vaddr;
    uint64_t p_paddr;
    uint64_t p_filesz;
    uint64_t p_memsz;
    uint64_t p_align;
} Elf64_Phdr;

struct dl_phdr_info {
    uint64_t dlpi_addr;
    const char* dlpi_name;
    const Elf64_Phdr* dlpi_phdr;
    uint16_t dlpi_phnum;
};

void* dlopen(const char* name, int flags);
void* dlsym(void* handle, const char* symbol);
int dlclose(void* handle);
char* dlerror(void);
int dl_iterate_phdr(int (*callback)(struct dl_phdr_info* info, size_t size, void* data), void* data);

#endif
