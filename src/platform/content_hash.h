#pragma once
// A 64-bit digest of a file's content (the first eight bytes of its SHA-256), computed as it
// is written: with the size, what tells a set's new file from any other after a remount has
// changed every inode number.

#include <cstddef>
#include <cstdint>

#include "platform/bcrypt.h"

class ContentHash {
public:
    ContentHash();
    ~ContentHash();
    ContentHash(const ContentHash&) = delete;
    ContentHash& operator=(const ContentHash&) = delete;

    void Add(const void* data, size_t size);
    // The digest of everything added; false when hashing failed on the way.
    bool Finish(uint64_t& digest);

private:
    BCRYPT_HASH_HANDLE hash_ = nullptr;
    bool failed_ = false;
};

// The digest of the whole content of the open file fd (read from its start); false when it
// cannot be read.
bool HashFileContent(int fd, uint64_t& digest);
