// The kernel as a static AArch64 Linux program: prints the nanoseconds of each section.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "kernel_sizes.h"

// Fills the inputs using the sizes shared with the other builds, then times the hash, the matrix
// products and the copy-fill with the monotonic clock, printing each section's nanoseconds on its
// own labelled line. A last check line prints the summed hash and copy-fill results and element 7
// of each product, so every section's result is used.
uint64_t kernel_hash(const uint8_t* data, size_t n, int rounds);
void kernel_matmul_f32(const float* a, const float* b, float* c, int n);
void kernel_matmul_f64(const double* a, const double* b, double* c, int n);
uint64_t kernel_copy_fill(uint8_t* dst, const uint8_t* src, size_t n, int rounds);
// Defined empty so that the static link resolves the external reference in kernel.c's
// kernel_call_host, which this program never calls.
void bench_host_nop(void) {}

static uint64_t Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

int main(void) {
    int n = KERNEL_MATRIX_N;
    uint8_t* bytes = malloc(KERNEL_HASH_BYTES);
    uint8_t* dst = malloc(KERNEL_COPY_BYTES);
    // Room for three n x n matrices: the two inputs, then the product at offset 2*n*n; with n =
    // 160 that is 76,800 floats, of which the loop below fills the first 51,200.
    float* fa = malloc(sizeof(float) * n * n * 3);
    double* da = malloc(sizeof(double) * n * n * 3);
    // A deterministic byte pattern from the top eight bits of a 32-bit product, so every run
    // hashes the same data.
    for (uint32_t i = 0; i < KERNEL_HASH_BYTES; ++i) bytes[i] = (uint8_t)(i * 2654435761u >> 24);
    for (int i = 0; i < n * n * 2; ++i) {
        fa[i] = KERNEL_F32_INPUT(i);
        da[i] = KERNEL_F64_INPUT(i);
    }
    uint64_t check = 0, t0, t1;
    t0 = Now();
    check += kernel_hash(bytes, KERNEL_HASH_BYTES, KERNEL_HASH_ROUNDS);
    t1 = Now();
    printf("hash %llu\n", (unsigned long long)(t1 - t0));
    t0 = Now();
    for (int r = 0; r < KERNEL_MATRIX_REPEAT; ++r) {
        // Each repeat recomputes the same products from unchanged inputs, overwriting the previous
        // result.
        kernel_matmul_f32(fa, fa + n * n, fa + 2 * n * n, n);
        kernel_matmul_f64(da, da + n * n, da + 2 * n * n, n);
    }
    t1 = Now();
    printf("matmul %llu\n", (unsigned long long)(t1 - t0));
    t0 = Now();
    check += kernel_copy_fill(dst, bytes, KERNEL_COPY_BYTES, KERNEL_COPY_ROUNDS);
    t1 = Now();
    printf("copyfill %llu\n", (unsigned long long)(t1 - t0));
    printf("check %llu %f %f\n", (unsigned long long)check, fa[2 * n * n + 7], da[2 * n * n + 7]);
    return 0;
}
