/*
 * The BCrypt subset the program calls, with Windows names over host types: handles are opaque
 * pointers and statuses are 32-bit numbers. Zero is success, and every failure is the single
 * all-ones value.
 */
#pragma once
// Windows-style hashing (SHA-256 only) and cryptographic random bytes.

#include <cstdint>

using NTSTATUS = uint32_t;
using BCRYPT_ALG_HANDLE = void*;
using BCRYPT_HASH_HANDLE = void*;

constexpr NTSTATUS BCRYPT_SUCCESS_STATUS = 0;
constexpr NTSTATUS BCRYPT_FAILURE_STATUS = 0xFFFFFFFFu;
// Passed by callers for compatibility; BCryptGenRandom ignores its flags.
constexpr uint32_t BCRYPT_USE_SYSTEM_PREFERRED_RNG = 2;

NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* handle_out, const wchar_t* algorithm,
                                     const wchar_t* implementation, uint32_t flags);
NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE handle, uint32_t flags);
NTSTATUS BCryptGetProperty(void* object, const wchar_t* property, uint8_t* output, uint32_t output_size,
                           uint32_t* result_size_out, uint32_t flags);
NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash_out, uint8_t* object_buffer,
                          uint32_t object_size, const uint8_t* secret, uint32_t secret_size, uint32_t flags);
NTSTATUS BCryptHashData(BCRYPT_HASH_HANDLE hash, const uint8_t* input, uint32_t size, uint32_t flags);
NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE hash, uint8_t* output, uint32_t size, uint32_t flags);
NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hash);
NTSTATUS BCryptGenRandom(BCRYPT_ALG_HANDLE algorithm, uint8_t* buffer, uint32_t size, uint32_t flags);
