/*
 * Tests a SHA-256-only BCrypt layer: two known digests and a truncated one, which algorithm names
 * open, three property queries, how null handles and HMAC secrets are refused, and random filling.
 * Sha256Hex drives one hash through the required call order of open, create, hash, finish, destroy
 * and close. It also checks that a finished hash refuses a second finish and any further data.
 */
#include "platform/bcrypt.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each byte becomes two lowercase digits, high nibble first, so 0xba gives "ba".
std::string Hex(const uint8_t* bytes, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

// out_size lets a caller ask for a shorter digest: 16 yields the first 16 bytes of the full 32, as
// the "abc" case shows. It must stay at most 32, the size of digest.
std::string Sha256Hex(const std::string& input, uint32_t out_size = 32) {
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    EXPECT_EQ(BCryptOpenAlgorithmProvider(&alg, L"SHA256", nullptr, 0), 0u);
    EXPECT_EQ(BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0), 0u);
    EXPECT_EQ(BCryptHashData(hash, reinterpret_cast<const uint8_t*>(input.data()), input.size(), 0), 0u);
    uint8_t digest[32] = {};
    EXPECT_EQ(BCryptFinishHash(hash, digest, out_size, 0), 0u);
    // Once finished the hash is spent: a second finish and any further data both fail.
    EXPECT_EQ(BCryptFinishHash(hash, digest, out_size, 0), BCRYPT_FAILURE_STATUS);
    EXPECT_EQ(BCryptHashData(hash, digest, 1, 0), BCRYPT_FAILURE_STATUS);
    BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(alg, 0);
    return Hex(digest, out_size);
}

TEST(BCrypt, KnownDigests) {
    // An empty input hashes zero bytes and still gives the standard SHA-256 of nothing.
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256Hex("abc", 16), "ba7816bf8f01cfea414140de5dae2223");
}

TEST(BCrypt, OnlySha256ProvidersOpen) {
    BCRYPT_ALG_HANDLE alg = nullptr;
    // A null place for the handle fails even for SHA256, and every other name tried, including
    // empty and null, is refused.
    EXPECT_EQ(BCryptOpenAlgorithmProvider(nullptr, L"SHA256", nullptr, 0), BCRYPT_FAILURE_STATUS);
    for (const wchar_t* name : {L"MD5", L"SHA1", L"", static_cast<const wchar_t*>(nullptr)}) {
        EXPECT_EQ(BCryptOpenAlgorithmProvider(&alg, name, nullptr, 0), BCRYPT_FAILURE_STATUS);
    }
}

TEST(BCrypt, Properties) {
    uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    uint32_t result_size = 0;
    // A 2-byte buffer for ObjectLength still answers success, reports the 4 bytes needed in
    // result_size and leaves the buffer untouched, so out[0] stays 0xAA.
    EXPECT_EQ(BCryptGetProperty(nullptr, L"ObjectLength", out, 2, &result_size, 0), 0u);
    EXPECT_EQ(result_size, 4u);
    EXPECT_EQ(out[0], 0xAA);
    uint32_t value = 0;
    // result_size may be null; the provider handle may also be null for property queries.
    EXPECT_EQ(BCryptGetProperty(nullptr, L"HashDigestLength", reinterpret_cast<uint8_t*>(&value), 4, nullptr, 0), 0u);
    EXPECT_EQ(value, 32u);
    EXPECT_EQ(BCryptGetProperty(nullptr, L"ObjectLength", reinterpret_cast<uint8_t*>(&value), 4, nullptr, 0), 0u);
    EXPECT_EQ(value, 512u);
    // Only the HashDigestLength and ObjectLength names are tried and answered; BlockLength and a
    // null name fail.
    EXPECT_EQ(BCryptGetProperty(nullptr, L"BlockLength", out, 4, nullptr, 0), BCRYPT_FAILURE_STATUS);
    EXPECT_EQ(BCryptGetProperty(nullptr, nullptr, out, 4, nullptr, 0), BCRYPT_FAILURE_STATUS);
}

TEST(BCrypt, NullArgumentsAndRandom) {
    EXPECT_EQ(BCryptCreateHash(nullptr, nullptr, nullptr, 0, nullptr, 0, 0), BCRYPT_FAILURE_STATUS);
    // An HMAC secret is refused, not silently left out of the digest; no handle is made.
    const uint8_t key[4] = {1, 2, 3, 4};
    BCRYPT_HASH_HANDLE keyed = nullptr;
    // A secret pointer fails even with length zero, and keyed stays null after both calls.
    EXPECT_EQ(BCryptCreateHash(nullptr, &keyed, nullptr, 0, key, sizeof(key), 0), BCRYPT_FAILURE_STATUS);
    EXPECT_EQ(BCryptCreateHash(nullptr, &keyed, nullptr, 0, key, 0, 0), BCRYPT_FAILURE_STATUS);
    EXPECT_EQ(keyed, nullptr);
    // A null hash handle fails for data and finish, while destroying or closing null succeeds.
    EXPECT_EQ(BCryptHashData(nullptr, nullptr, 0, 0), BCRYPT_FAILURE_STATUS);
    EXPECT_EQ(BCryptFinishHash(nullptr, nullptr, 0, 0), BCRYPT_FAILURE_STATUS);
    EXPECT_EQ(BCryptDestroyHash(nullptr), 0u);
    EXPECT_EQ(BCryptCloseAlgorithmProvider(nullptr, 0), 0u);
    uint8_t buf[64] = {};
    // A null buffer fails when bytes are asked for, but zero bytes into a real buffer succeeds.
    EXPECT_EQ(BCryptGenRandom(nullptr, nullptr, 8, 2), BCRYPT_FAILURE_STATUS);
    EXPECT_EQ(BCryptGenRandom(nullptr, buf, 0, 2), 0u);
    EXPECT_EQ(BCryptGenRandom(nullptr, buf, sizeof(buf), 2), 0u);
    // Loose fill check: at 1 in 256 per byte about 63.75 of the 64 bytes should be nonzero, and an
    // untouched buffer would give 0.
    int nonzero = 0;
    for (uint8_t b : buf) nonzero += b != 0;
    EXPECT_GT(nonzero, 32);
}

}  // namespace
