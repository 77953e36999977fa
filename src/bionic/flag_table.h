#pragma once
// Translation of flag sets between the guest's numbering and the host's, flag by flag and
// by meaning: each entry pairs a guest bit with the host bits of the same name.

#include <cstddef>
#include <cstdint>

struct FlagPair {
    uint32_t guest;
    int host;
};

template <size_t N>
int HostFlags(const FlagPair (&table)[N], uint32_t guest) {
    int host = 0;
    for (const FlagPair& f : table) {
        if (guest & f.guest) host |= f.host;
    }
    return host;
}

// A host flag counts only when all its bits are set (some host flags share bits).
template <size_t N>
uint32_t GuestFlags(const FlagPair (&table)[N], int host) {
    uint32_t guest = 0;
    for (const FlagPair& f : table) {
        if (f.host != 0 && (host & f.host) == f.host) guest |= f.guest;
    }
    return guest;
}
