#pragma once
// The "files" family spans two sources: descriptors and path operations (bionic_files.cpp,
// which holds the family's one name list) and file status with directory listings
// (bionic_stat.cpp). This header joins them.

#include <cstdint>

#include "bionic/bionic_libc.h"

// The host descriptor behind a guest descriptor number.
struct GuestFdTarget {
    int host_fd = -1;
    bool is_socket = false;
};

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
