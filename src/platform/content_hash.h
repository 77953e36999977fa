#pragma once
// A 64-bit hash of a file's content, computed as it is written: with the size, what tells a
// set's new file from any other after a remount has changed every inode number (the
// construction of XXH64, seed 0).

#include <cstddef>
#include <cstdint>

class ContentHash {
public:
    void Add(const void* data, size_t size);
    uint64_t Digest() const;

private:
    uint64_t lanes_[4] = {0x9E3779B185EBCA87ull + 0xC2B2AE3D27D4EB4Full, 0xC2B2AE3D27D4EB4Full, 0,
                          0ull - 0x9E3779B185EBCA87ull};
    unsigned char pending_[32] = {};
    size_t pending_size_ = 0;
    uint64_t total_ = 0;
};

// The hash of the whole content of the open file fd (read from its start); false when it
// cannot be read.
bool HashFileContent(int fd, uint64_t& digest);
