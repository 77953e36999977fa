// Guest side of the CPU runtime tests: calls into host functions with every argument kind,
// register results, nesting, thread registers and the fatal paths.
#include <stdint.h>

// Guest functions that the CPU runtime tests call. Most call one imported host function with a
// fixed argument pattern and turn its register result into an integer; the rest do one raw thing:
// read a system register, load or store at an address, trap, or run an exclusive pair. The host_*
// imports resolve to handlers the test harness registers before boot. nest and host_nest call each
// other to build alternating guest and host frames. Results return as uint64_t or int64_t, so the
// host compares plain integers.
extern int64_t host_sum10(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t f, int64_t g,
                          int64_t h, int64_t i, int64_t j);
extern double host_mixed(int a, float b, double c, int d, float e, double f, float g, double h, float i,
                         double j, float k, double l);
extern float host_float(void);
extern double host_double(void);
extern long double host_quad(void);
extern uint64_t host_setw(void);
extern long double host_sets(void);
extern uint64_t host_nest(uint64_t level, uint64_t a, uint64_t b);
extern uint64_t host_halt(void);
extern void host_nop(void);
extern uint64_t host_denormal_survives(void);

int64_t call_sum10(void) { return host_sum10(1, 2, 3, 4, 5, 6, 7, 8, 90, 100); }

// The handler answers 42.5 in D0, so the result is 425; the cast drops any fraction the handler
// might add.
int64_t call_mixed_times_10(void) { return (int64_t)(10.0 * host_mixed(1, 2.5f, 3.25, 4, 5.5f, 6.75, 7.0f, 8.0, 9.5f, 10.0, 11.5f, 12.0)); }

int64_t float_times_1000(void) { return (int64_t)(host_float() * 1000.0f); }

int64_t double_times_1000(void) { return (int64_t)(host_double() * 1000.0); }

void store_quad(long double* out) { *out = host_quad(); }

uint64_t call_setw(void) { return host_setw(); }

void store_sets(long double* out) { *out = host_sets(); }

uint64_t nest(uint64_t level, uint64_t a, uint64_t b) {
    if (level == 0) return a + b;
    // The host side calls nest again with level-1 and a, b doubled, and each level adds 1 on the
    // way out: nest(3,1,2) bottoms out at nest(0,8,16)=24 and returns 27.
    return host_nest(level, a, b) + 1;
}

uint64_t halt_early(void) {
    host_halt();
    return 5;
}

uint64_t sum8(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e, uint64_t f, uint64_t g, uint64_t h) {
    // Each argument lands in its own decimal digit, so sum8(1..8) is 87654321 and a lost or
    // swapped argument changes one visible digit.
    return a + b * 10 + c * 100 + d * 1000 + e * 10000 + f * 100000 + g * 1000000 + h * 10000000;
}

double add_doubles(double a, double b, double c) { return a + b + c; }

uint64_t double_bits_sum(double a, double b) {
    union { double d; uint64_t u; } v = {a + b};
    return v.u;
}

uint64_t float_sum_times_10(float a, float b, float c) { return (uint64_t)((a + b + c) * 10.0f); }

uint64_t get_sp(void) {
    uint64_t sp;
    __asm__ volatile("mov %0, sp" : "=r"(sp));
    return sp;
}

uint64_t read_tpidr(void) {
    uint64_t v;
    __asm__ volatile("mrs %0, tpidr_el0" : "=r"(v));
    return v;
}

// The tests check the 64-bit word 40 bytes past the thread pointer as the stack guard.
uint64_t read_guard(void) { return *(volatile uint64_t*)(read_tpidr() + 40); }

uint64_t read_cntvct(void) {
    uint64_t v;
    __asm__ volatile("mrs %0, cntvct_el0" : "=r"(v));
    return v;
}

uint64_t read_cntfrq(void) {
    uint64_t v;
    __asm__ volatile("mrs %0, cntfrq_el0" : "=r"(v));
    return v;
}

uint64_t read_midr(void) {
    uint64_t v;
    __asm__ volatile("mrs %0, midr_el1" : "=r"(v));
    return v;
}

uint64_t read_isar0(void) {
    uint64_t v;
    __asm__ volatile("mrs %0, id_aa64isar0_el1" : "=r"(v));
    return v;
}

// Only 32 bits are loaded and then widened, which is why fault reports for this call say Read32.
uint64_t read_address(uint64_t address) { return *(volatile uint32_t*)address; }

void write_address(uint64_t address, uint64_t value) { *(volatile uint64_t*)address = value; }

void do_breakpoint(void) { __asm__ volatile("brk #0"); }

void do_svc0(void) { __asm__ volatile("svc #0"); }

void do_svc_unknown(void) { __asm__ volatile("svc #0x1234"); }

// An exclusive pair broken by a plain store of another value must fail and leave the store.
uint64_t broken_exclusive(uint64_t* p) {
    // The plain store of 99 between LDXR and STXR must make STXR fail: w11 then holds 1 and the
    // word keeps 99, not the incremented value.
    uint64_t status;
    __asm__ volatile(
        "ldxr x9, [%1]\n"
        "add x9, x9, #1\n"
        "mov x10, #99\n"
        "str x10, [%1]\n"
        "stxr w11, x9, [%1]\n"
        "mov %0, x11\n"
        : "=r"(status)
        : "r"(p)
        : "x9", "x10", "x11", "memory");
    return status;
}

uint64_t call_nop_loop(uint64_t n) {
    // Each iteration goes through host_nop's stub once, so n iterations make n host calls for the
    // profile to count.
    for (uint64_t i = 0; i < n; ++i) host_nop();
    return n;
}

void empty_function(void) {}

// Runs a host function with flush-to-zero set in the guest's FPCR.
uint64_t call_with_flush_to_zero(void) {
    // Bit 24 of FPCR is flush-to-zero; the old value is restored after the call so later guest
    // code keeps its own mode.
    uint64_t old, fz = 1ull << 24;
    __asm__ volatile("mrs %0, fpcr" : "=r"(old));
    __asm__ volatile("msr fpcr, %0" ::"r"(old | fz));
    uint64_t r = host_denormal_survives();
    __asm__ volatile("msr fpcr, %0" ::"r"(old));
    return r;
}
