#pragma once
// The "files" family spans two sources: descriptors and path operations (bionic_files.cpp,
// which holds the family's one name list) and file status with directory listings
// (bionic_stat.cpp). This header joins them, and gives stdio the same opens and descriptors.

#include <cstdint>

#include "bionic/bionic_libc.h"

// The host descriptor behind a guest descriptor number.
struct GuestFdTarget {
    int host_fd = -1;
    bool is_socket = false;
};

// Opens a guest path with host open flags. An open that writes resolves into the user layer,
// where a file that only the read-only layer holds counts as existing for O_EXCL and is copied
// up first unless the open truncates it. Returns the descriptor the guest now owns, or -1 with
// the guest errno set: `refused_errno` when the layered file system refuses the path.
int32_t OpenGuestFile(const LayeredVfs& vfs, const char* path, int host_flags, int32_t refused_errno);

// Finds what a guest descriptor names: a virtual socket's host socket, a descriptor the
// guest opened, or one of the standard streams 0 to 2. False for every other number, which
// would reach descriptors of the host's own (display, audio, the APK).
bool FindGuestFd(int32_t fd, GuestFdTarget& target);

// File status and directory listings, listed by the family's name list.
void GuestStat(BionicRuntime& rt, CpuContext& ctx);
void GuestFstat(BionicRuntime& rt, CpuContext& ctx);
void GuestStatfs(BionicRuntime& rt, CpuContext& ctx);
void GuestStatvfs(BionicRuntime& rt, CpuContext& ctx);
void GuestOpendir(BionicRuntime& rt, CpuContext& ctx);
void GuestReaddir(BionicRuntime& rt, CpuContext& ctx);
void GuestClosedir(BionicRuntime& rt, CpuContext& ctx);
