// SHA-256 hashing through OpenSSL and random bytes from the kernel's source.
#include "platform/bcrypt.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

// The state behind a hash handle: an OpenSSL digest context, and whether it still accepts data.
// open turns false once the digest is finished, so later HashData or FinishHash calls fail. The
// destructor frees the context, and EVP_MD_CTX_free accepts null.
struct HashObject {
    EVP_MD_CTX* ctx = nullptr;
    bool open = false;
    ~HashObject() { EVP_MD_CTX_free(ctx); }
};

// Null text never matches.
bool IsName(const wchar_t* text, const wchar_t* name) { return text && std::wcscmp(text, name) == 0; }

}  // namespace

// Only SHA-256 exists here: a provider for any other algorithm is refused rather than
// silently producing SHA-256 digests under another name.
NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* handle_out, const wchar_t* algorithm, const wchar_t*,
                                     uint32_t) {
    // The handle is a one-byte heap block, there only so that it is non-null and can be deleted by
    // BCryptCloseAlgorithmProvider; BCryptCreateHash and BCryptGenRandom ignore it.
    if (!handle_out || !IsName(algorithm, L"SHA256")) return BCRYPT_FAILURE_STATUS;
    *handle_out = new unsigned char(1);
    return BCRYPT_SUCCESS_STATUS;
}

NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE handle, uint32_t) {
    delete static_cast<unsigned char*>(handle);
    return BCRYPT_SUCCESS_STATUS;
}

NTSTATUS BCryptGetProperty(void*, const wchar_t* property, uint8_t* output, uint32_t output_size,
                           uint32_t* result_size_out, uint32_t) {
    uint32_t answer;
    // The digest is 32 bytes. The object length is given as 512, although the hash lives on the
    // heap and BCryptCreateHash ignores any object buffer. Any other property fails.
    if (IsName(property, L"HashDigestLength")) {
        answer = 32;
    } else if (IsName(property, L"ObjectLength")) {
        answer = 512;
    } else {
        return BCRYPT_FAILURE_STATUS;
    }
    // The size is reported even without an output buffer, so a caller can ask for it first. An
    // output under four bytes is left untouched and the call still succeeds.
    if (result_size_out) *result_size_out = 4;
    if (output && output_size >= 4) std::memcpy(output, &answer, 4);
    return BCRYPT_SUCCESS_STATUS;
}

// Plain SHA-256 only: a secret (an HMAC key) is refused rather than silently left out of the
// digest.
NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE* hash_out, uint8_t*, uint32_t, const uint8_t* secret,
                          uint32_t secret_size, uint32_t) {
    if (!hash_out || secret || secret_size) return BCRYPT_FAILURE_STATUS;
    auto* hash = new HashObject;
    hash->ctx = EVP_MD_CTX_new();
    // On failure, deleting the HashObject frees any context already made.
    if (!hash->ctx || EVP_DigestInit_ex(hash->ctx, EVP_sha256(), nullptr) != 1) {
        delete hash;
        return BCRYPT_FAILURE_STATUS;
    }
    hash->open = true;
    *hash_out = hash;
    return BCRYPT_SUCCESS_STATUS;
}

NTSTATUS BCryptHashData(BCRYPT_HASH_HANDLE handle, const uint8_t* input, uint32_t size, uint32_t) {
    auto* hash = static_cast<HashObject*>(handle);
    if (!hash || !hash->open) return BCRYPT_FAILURE_STATUS;
    // Zero-length input succeeds without calling OpenSSL.
    if (size && EVP_DigestUpdate(hash->ctx, input, size) != 1) return BCRYPT_FAILURE_STATUS;
    return BCRYPT_SUCCESS_STATUS;
}

NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE handle, uint8_t* output, uint32_t size, uint32_t) {
    auto* hash = static_cast<HashObject*>(handle);
    if (!hash || !output || !hash->open) return BCRYPT_FAILURE_STATUS;
    unsigned char digest[32] = {};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(hash->ctx, digest, &length) != 1) return BCRYPT_FAILURE_STATUS;
    // A shorter output gets a prefix of the digest, so size 8 gives the first 8 of the 32 bytes.
    // Output bytes past 32 are left unchanged. The handle then accepts no more data but must still
    // be destroyed.
    std::memcpy(output, digest, size < 32 ? size : 32);
    hash->open = false;
    return BCRYPT_SUCCESS_STATUS;
}

NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE handle) {
    delete static_cast<HashObject*>(handle);
    return BCRYPT_SUCCESS_STATUS;
}

NTSTATUS BCryptGenRandom(BCRYPT_ALG_HANDLE, uint8_t* buffer, uint32_t size, uint32_t) {
    if (!buffer) return BCRYPT_FAILURE_STATUS;
    uint32_t done = 0;
    while (done < size) {
        // getrandom may return fewer bytes than asked, so the loop continues from where it
        // stopped. EINTR is retried, and any other error fails the whole call. A size of zero
        // succeeds at once.
        ssize_t n = getrandom(buffer + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return BCRYPT_FAILURE_STATUS;
        }
        done += static_cast<uint32_t>(n);
    }
    return BCRYPT_SUCCESS_STATUS;
}
