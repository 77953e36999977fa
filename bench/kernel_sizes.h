#pragma once
// The work sizes shared by the three builds of the kernel.
#define KERNEL_HASH_BYTES (4u << 20)
#define KERNEL_HASH_ROUNDS 12
#define KERNEL_MATRIX_N 160
#define KERNEL_MATRIX_REPEAT 6
#define KERNEL_COPY_BYTES (4u << 20)
#define KERNEL_COPY_ROUNDS 12
