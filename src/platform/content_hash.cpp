#include "platform/content_hash.h"

#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kP2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kP3 = 0x165667B19E3779F9ull;
constexpr uint64_t kP4 = 0x85EBCA77C2B2AE63ull;
constexpr uint64_t kP5 = 0x27D4EB2F165667C5ull;

uint64_t Rotate(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

uint64_t Read64(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;  // little-endian hosts only: the digest stays within one machine's records
}

uint32_t Read32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

uint64_t Round(uint64_t lane, uint64_t input) { return Rotate(lane + input * kP2, 31) * kP1; }

uint64_t Merge(uint64_t hash, uint64_t lane) { return (hash ^ Round(0, lane)) * kP1 + kP4; }

void Stripe(uint64_t (&lanes)[4], const unsigned char* p) {
    for (int i = 0; i < 4; ++i) lanes[i] = Round(lanes[i], Read64(p + 8 * i));
}

}  // namespace

void ContentHash::Add(const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    total_ += size;
    if (pending_size_ > 0) {
        const size_t take = std::min(size, sizeof(pending_) - pending_size_);
        std::memcpy(pending_ + pending_size_, p, take);
        pending_size_ += take;
        p += take;
        size -= take;
        if (pending_size_ < sizeof(pending_)) return;
        Stripe(lanes_, pending_);
        pending_size_ = 0;
    }
    for (; size >= 32; p += 32, size -= 32) Stripe(lanes_, p);
    std::memcpy(pending_, p, size);
    pending_size_ = size;
}

uint64_t ContentHash::Digest() const {
    uint64_t hash;
    if (total_ >= 32) {
        hash = Rotate(lanes_[0], 1) + Rotate(lanes_[1], 7) + Rotate(lanes_[2], 12) + Rotate(lanes_[3], 18);
        for (uint64_t lane : lanes_) hash = Merge(hash, lane);
    } else {
        hash = kP5;
    }
    hash += total_;
    const unsigned char* p = pending_;
    size_t left = pending_size_;
    for (; left >= 8; p += 8, left -= 8) hash = Rotate(hash ^ Round(0, Read64(p)), 27) * kP1 + kP4;
    if (left >= 4) {
        hash = Rotate(hash ^ (uint64_t{Read32(p)} * kP1), 23) * kP2 + kP3;
        p += 4;
        left -= 4;
    }
    for (; left > 0; ++p, --left) hash = Rotate(hash ^ (*p * kP5), 11) * kP1;
    hash ^= hash >> 33;
    hash *= kP2;
    hash ^= hash >> 29;
    hash *= kP3;
    hash ^= hash >> 32;
    return hash;
}

bool HashFileContent(int fd, uint64_t& digest) {
    ContentHash hash;
    std::vector<unsigned char> piece(1 << 20);
    off_t at = 0;
    for (;;) {
        const ssize_t got = pread(fd, piece.data(), piece.size(), at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        hash.Add(piece.data(), static_cast<size_t>(got));
        at += got;
    }
    digest = hash.Digest();
    return true;
}
