#pragma once
// The work sizes shared by the three builds of the kernel.
#define KERNEL_HASH_BYTES (4u << 20)
#define KERNEL_HASH_ROUNDS 12
#define KERNEL_MATRIX_N 160
#define KERNEL_MATRIX_REPEAT 6
#define KERNEL_COPY_BYTES (4u << 20)
#define KERNEL_COPY_ROUNDS 12
// Inputs of the matrix products: inexact, so that a fused multiply-add and a separate multiply
// and add give different results.
#define KERNEL_F32_INPUT(i) ((float)((i) % 17) * 0.1f)
#define KERNEL_F64_INPUT(i) ((double)((i) % 13) * 0.1)
