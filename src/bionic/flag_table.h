#pragma once
// Translation between the guest's numbering and the host's by meaning: each entry pairs a
// guest value with the host value of the same name. Flag sets translate bit by bit; single
// values (codes, option numbers) translate by exact match.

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

// The host value paired with `guest`, or `fallback` when the table has none.
template <size_t N>
int HostValue(const FlagPair (&table)[N], uint32_t guest, int fallback) {
    for (const FlagPair& f : table) {
        if (f.guest == guest) return f.host;
    }
    return fallback;
}

// The guest value paired with `host`, or `fallback` when the table has none.
template <size_t N>
uint32_t GuestValue(const FlagPair (&table)[N], int host, uint32_t fallback) {
    for (const FlagPair& f : table) {
        if (f.host == host) return f.guest;
    }
    return fallback;
}
