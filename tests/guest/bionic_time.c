// Guest side of time, sleeping, sorting and non-local jumps: qsort with guest comparators,
// usleep from guest code, and setjmp/longjmp as compiled code uses them.
#include <guest_time.h>

long timezone_value(void) { return timezone; }

long difftime_millis(time_t later, time_t earlier) { return (long)(difftime(later, earlier) * 1000.0); }

// A call that is not a tail call, so the return address lies inside this function.
int usleep_from_guest(unsigned us) {
    usleep(us);
    return 7;
}

// ---- qsort ----

static int g_compare_calls;

static int compare_ints(const void* a, const void* b) {
    ++g_compare_calls;
    int x = *(const int*)a, y = *(const int*)b;
    return (x > y) - (x < y);
}

// Sorts and returns the number of comparator calls.
int sort_ints(int* values, size_t count) {
    g_compare_calls = 0;
    qsort(values, count, sizeof(int), compare_ints);
    return g_compare_calls;
}

struct record {
    int key;
    int payload[2];
};

static int compare_records(const void* a, const void* b) {
    ++g_compare_calls;
    return ((const struct record*)a)->key - ((const struct record*)b)->key;
}

int sort_records(struct record* records, size_t count) {
    g_compare_calls = 0;
    qsort(records, count, sizeof(struct record), compare_records);
    return g_compare_calls;
}

// Arguments qsort must refuse without calling anything.
int sort_refused(int* values, size_t count, size_t size, int null_comparator) {
    g_compare_calls = 0;
    qsort(values, count, size, null_comparator ? 0 : compare_ints);
    return g_compare_calls;
}

// A comparator that jumps within its own run: setjmp and longjmp both inside the callback.
static int compare_with_inner_jump(const void* a, const void* b) {
    jmp_buf inner;
    volatile int jumped = 0;
    if (setjmp(inner) == 0) {
        jumped = 1;
        longjmp(inner, 3);
    }
    g_compare_calls += jumped;
    return compare_ints(a, b) * jumped;
}

int sort_with_inner_jumps(int* values, size_t count) {
    g_compare_calls = 0;
    qsort(values, count, sizeof(int), compare_with_inner_jump);
    return g_compare_calls;
}

// ---- setjmp / longjmp ----

static jmp_buf g_outer;

static int compare_escaping(const void* a, const void* b) {
    (void)a;
    (void)b;
    longjmp(g_outer, 1);
}

// Jumps out of a comparator to a setjmp outside the sort: the process must end.
int escape_from_comparator(void) {
    int values[4] = {4, 3, 2, 1};
    if (setjmp(g_outer) != 0) return 1;
    qsort(values, 4, sizeof(int), compare_escaping);
    return 0;
}

// Unwinds a few real frames before jumping.
__attribute__((noinline)) void jump_from_depth(long* buffer, int value, int depth) {
    volatile char frame[96];
    frame[0] = (char)depth;
    if (depth > 0) jump_from_depth(buffer, value, depth - 1);
    longjmp(buffer, value + frame[0] - depth);
}

int jump_back_value(int value) {
    jmp_buf buffer;
    int r = setjmp(buffer);
    if (r == 0) jump_from_depth(buffer, value, 3);
    return r;
}

// uint64_t jump_check_registers(long* buffer, int value, uint64_t* x0_after)
// Gives X19 to X27, X29 and both halves of V8 to V15 patterns and X28 the stack pointer, calls
// setjmp, overwrites them all, longjmps from deeper frames, and after the second return reports
// one bit per register that lost its value: bits 0 to 8 for X19 to X27, bit 9 for X28 against
// the stack pointer, bit 10 for X29, bits 16 to 23 for the low halves of V8 to V15 and bits
// 24 to 31 for high halves that are not 0. *x0_after receives all of X0 at the second return.
__asm__(
    ".text\n"
    ".globl jump_check_registers\n"
    ".type jump_check_registers, %function\n"
    "jump_check_registers:\n"
    "  stp x29, x30, [sp, #-192]!\n"
    "  stp x19, x20, [sp, #16]\n"
    "  stp x21, x22, [sp, #32]\n"
    "  stp x23, x24, [sp, #48]\n"
    "  stp x25, x26, [sp, #64]\n"
    "  stp x27, x28, [sp, #80]\n"
    "  stp d8, d9, [sp, #96]\n"
    "  stp d10, d11, [sp, #112]\n"
    "  stp d12, d13, [sp, #128]\n"
    "  stp d14, d15, [sp, #144]\n"
    "  stp x0, x1, [sp, #160]\n"
    "  str x2, [sp, #176]\n"
    "  .irp n,19,20,21,22,23,24,25,26,27,29\n"
    "  movz x\\n, #(0x1000+\\n), lsl #48\n"
    "  movk x\\n, #\\n\n"
    "  .endr\n"
    "  mov x28, sp\n"
    "  .irp n,8,9,10,11,12,13,14,15\n"
    "  movz x9, #(0x4000+\\n), lsl #48\n"
    "  movk x9, #\\n\n"
    "  fmov d\\n, x9\n"
    "  movz x9, #(0x5000+\\n), lsl #32\n"
    "  mov v\\n\\().d[1], x9\n"
    "  .endr\n"
    "  ldr x0, [sp, #160]\n"
    "  bl setjmp\n"
    "  cbnz x0, 1f\n"
    "  .irp n,19,20,21,22,23,24,25,26,27,28,29\n"
    "  mov x\\n, #-1\n"
    "  .endr\n"
    "  .irp n,8,9,10,11,12,13,14,15\n"
    "  movi v\\n\\().2d, #0xffffffffffffffff\n"
    "  .endr\n"
    "  ldr x0, [sp, #160]\n"
    "  ldr x1, [sp, #168]\n"
    "  mov w2, #3\n"
    "  bl jump_from_depth\n"
    "  brk #1\n"
    "1:\n"
    "  mov x11, x0\n"
    "  mov x10, #0\n"
    "  .irp n,19,20,21,22,23,24,25,26,27\n"
    "  movz x9, #(0x1000+\\n), lsl #48\n"
    "  movk x9, #\\n\n"
    "  cmp x\\n, x9\n"
    "  cset x12, ne\n"
    "  orr x10, x10, x12, lsl #(\\n-19)\n"
    "  .endr\n"
    "  mov x9, sp\n"
    "  cmp x28, x9\n"
    "  cset x12, ne\n"
    "  orr x10, x10, x12, lsl #9\n"
    "  movz x9, #(0x1000+29), lsl #48\n"
    "  movk x9, #29\n"
    "  cmp x29, x9\n"
    "  cset x12, ne\n"
    "  orr x10, x10, x12, lsl #10\n"
    "  .irp n,8,9,10,11,12,13,14,15\n"
    "  fmov x9, d\\n\n"
    "  movz x12, #(0x4000+\\n), lsl #48\n"
    "  movk x12, #\\n\n"
    "  cmp x9, x12\n"
    "  cset x12, ne\n"
    "  orr x10, x10, x12, lsl #(16+\\n-8)\n"
    "  mov x9, v\\n\\().d[1]\n"
    "  cmp x9, #0\n"
    "  cset x12, ne\n"
    "  orr x10, x10, x12, lsl #(24+\\n-8)\n"
    "  .endr\n"
    "  ldr x12, [sp, #176]\n"
    "  str x11, [x12]\n"
    "  mov x0, x10\n"
    "  ldp x19, x20, [sp, #16]\n"
    "  ldp x21, x22, [sp, #32]\n"
    "  ldp x23, x24, [sp, #48]\n"
    "  ldp x25, x26, [sp, #64]\n"
    "  ldp x27, x28, [sp, #80]\n"
    "  ldp d8, d9, [sp, #96]\n"
    "  ldp d10, d11, [sp, #112]\n"
    "  ldp d12, d13, [sp, #128]\n"
    "  ldp d14, d15, [sp, #144]\n"
    "  ldp x29, x30, [sp], #192\n"
    "  ret\n"
    ".size jump_check_registers, .-jump_check_registers\n");
