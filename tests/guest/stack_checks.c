// Built with the stack protector, as the game's libraries are: every function with an array
// checks the canary that it read from the thread's TLS block.

// Writes `count` bytes into a 32-byte array: more than 32 run over the canary.
__attribute__((noinline)) int fill_and_sum(int count) {
    volatile char buffer[32];
    volatile char* p = buffer;
    __asm__("" : "+r"(p));  // the compiler may not bound the loop by the array
    for (int i = 0; i < count; ++i) p[i] = 1;
    int sum = 0;
    for (int i = 0; i < count && i < 32; ++i) sum += buffer[i];
    return sum;
}

// The canary word of the calling thread's TLS block.
unsigned long tls_canary(void) { return ((volatile unsigned long*)__builtin_thread_pointer())[5]; }

// Recursion without end, 4 KiB a frame: the guest stack overflows.
__attribute__((noinline)) int recurse_forever(int depth) {
    volatile char frame[4096];
    frame[depth & 4095] = (char)depth;
    return recurse_forever(depth + 1) + frame[(depth * 7) & 4095];
}

// A load from any address.
long load_from(unsigned long address) { return *(volatile long*)address; }
