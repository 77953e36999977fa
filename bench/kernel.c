// A mixed compute kernel, built three ways by the benchmark: as a guest library run through
// the recompiler, as a static AArch64 Linux program under qemu-aarch64, and natively.
#include <stddef.h>
#include <stdint.h>

uint64_t kernel_hash(const uint8_t* data, size_t n, int rounds) {
    uint64_t h = 1469598103934665603ull;
    for (int r = 0; r < rounds; ++r) {
        const uint64_t* words = (const uint64_t*)data;
        for (size_t i = 0; i < n / 8; ++i) {
            uint64_t k = words[i] * 0x9E3779B97F4A7C15ull;
            k ^= k >> 29;
            h = (h ^ k) * 0x100000001B3ull;
            h = (h << 13) | (h >> 51);
        }
    }
    return h;
}

void kernel_matmul_f32(const float* a, const float* b, float* c, int n) {
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) c[i * n + j] = 0.0f;
        for (int k = 0; k < n; ++k) {
            float aik = a[i * n + k];
            for (int j = 0; j < n; ++j) c[i * n + j] += aik * b[k * n + j];
        }
    }
}

void kernel_matmul_f64(const double* a, const double* b, double* c, int n) {
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) c[i * n + j] = 0.0;
        for (int k = 0; k < n; ++k) {
            double aik = a[i * n + k];
            for (int j = 0; j < n; ++j) c[i * n + j] += aik * b[k * n + j];
        }
    }
}

// Copies with a transform and fills with a pattern, so that no loop becomes a library call.
uint64_t kernel_copy_fill(uint8_t* dst, const uint8_t* src, size_t n, int rounds) {
    uint64_t sum = 0;
    for (int r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < n; ++i) dst[i] = (uint8_t)(src[i] ^ (uint8_t)r);
        for (size_t i = 0; i < n; i += 64) sum += dst[i];
        for (size_t i = 0; i < n; ++i) dst[i] = (uint8_t)(i * 7 + r);
        sum += dst[n / 2];
    }
    return sum;
}

// For the host-call and call-in figures.
extern void bench_host_nop(void);

void kernel_call_host(uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) bench_host_nop();
}

void kernel_empty(void) {}
