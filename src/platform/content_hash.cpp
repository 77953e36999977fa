/*
 * Streams bytes into one SHA-256 hash and folds its first eight bytes into a 64-bit digest. A
 * failure at any step sticks and makes Finish return false.
 */
#include "platform/content_hash.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

ContentHash::ContentHash() {
    failed_ = BCryptCreateHash(nullptr, &hash_, nullptr, 0, nullptr, 0, 0) != BCRYPT_SUCCESS_STATUS;
}

ContentHash::~ContentHash() { BCryptDestroyHash(hash_); }

void ContentHash::Add(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0 && !failed_) {
        // BCrypt sizes are 32-bit, so buffers larger than UINT32_MAX bytes are hashed in pieces.
        const auto piece = static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX));
        failed_ = BCryptHashData(hash_, bytes, piece, 0) != BCRYPT_SUCCESS_STATUS;
        bytes += piece;
        size -= piece;
    }
}

bool ContentHash::Finish(uint64_t& digest) {
    uint8_t bytes[8] = {};
    if (failed_ || BCryptFinishHash(hash_, bytes, sizeof(bytes), 0) != BCRYPT_SUCCESS_STATUS) return false;
    digest = 0;
    // Big-endian fold: digest bytes 01 02 … 08 give 0x0102030405060708.
    for (uint8_t byte : bytes) digest = digest << 8 | byte;
    return true;
}

bool HashFileContent(int fd, uint64_t& digest) {
    ContentHash hash;
    std::vector<unsigned char> piece(1 << 20);
    off_t at = 0;
    for (;;) {
        // pread at an explicit offset reads from the start whatever the descriptor's position is,
        // and leaves that position unchanged.
        const ssize_t got = pread(fd, piece.data(), piece.size(), at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        hash.Add(piece.data(), static_cast<size_t>(got));
        at += got;
    }
    return hash.Finish(digest);
}
