#pragma once
// Guest addresses are host addresses: host functions read and write guest memory in place.
#include <cstdint>
#include <cstring>

template <typename T = void>
inline T* GuestPtr(uint64_t address) {
    return reinterpret_cast<T*>(address);
}

inline const char* GuestString(uint64_t address) { return reinterpret_cast<const char*>(address); }

inline uint64_t GuestAddress(const void* host) { return reinterpret_cast<uint64_t>(host); }

// Unaligned loads and stores of plain values at a guest address.
template <typename T>
inline T LoadGuestValue(uint64_t address) {
    T value;
    std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof(T));
    return value;
}

template <typename T>
inline void StoreGuestValue(uint64_t address, T value) {
    std::memcpy(reinterpret_cast<void*>(address), &value, sizeof(T));
}
