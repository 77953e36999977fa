// The code and data that a supported build's adjustments aim at, in the shapes the host's
// adjustments expect: two quality moves, an immediate comparison, a conditional branch, a
// usleep caller, a byte the host sets every frame, and two interface objects reached through
// slot -> pointer -> object with virtual methods. The real game's values live in the host's
// supported-build record; the tests fill that record from these symbols.
#include "demo_game.h"

// Each site is one fixed instruction word at an exported label.
__asm__(
    ".text\n"
    ".p2align 2\n"
    // w0 = w1: the game passes its chosen quality through.
    ".globl DemoQualitySiteA\n.type DemoQualitySiteA,%function\n"
    "DemoQualitySiteA:\n  .inst 0x2a0103e0\n  ret\n"
    ".globl DemoQualitySiteB\n.type DemoQualitySiteB,%function\n"
    "DemoQualitySiteB:\n  .inst 0x2a0103e0\n  ret\n"
    // cmp w0, #30; cset w0, lt: below 30 counts as a low frame rate.
    ".globl DemoCompareSite\n.type DemoCompareSite,%function\n"
    "DemoCompareSite:\n  .inst 0x7100781f\n  cset w0, lt\n  ret\n"
    // cbz-like choice: w0 == 0 returns 2, anything else 1.
    ".globl DemoBranchSite\n.type DemoBranchSite,%function\n"
    "DemoBranchSite:\n  cmp w0, #0\n  .inst 0x54000060\n  mov w0, #1\n  ret\n  mov w0, #2\n  ret\n"
    // The menu's frame limiter: its usleep returns inside [DemoMenuPause, DemoMenuPauseEnd).
    ".globl DemoMenuPause\n.type DemoMenuPause,%function\n"
    "DemoMenuPause:\n  stp x29, x30, [sp, #-16]!\n  mov x29, sp\n  bl usleep\n"
    "  ldp x29, x30, [sp], #16\n  ret\n"
    ".globl DemoMenuPauseEnd\nDemoMenuPauseEnd:\n  nop\n");

int DemoQualitySiteA(int unused, int chosen);
int DemoQualitySiteB(int unused, int chosen);

// Read by the tests: the first site's word as the initialisers saw it.
uint32_t g_demo_site_word_at_init;
__attribute__((constructor)) static void RecordSiteWord(void) {
    g_demo_site_word_at_init = *(volatile uint32_t*)(void*)&DemoQualitySiteA;
}

int DemoQualityLevel(int chosen) { return DemoQualitySiteA(0, chosen) * 10 + DemoQualitySiteB(0, chosen); }

// Set to 1 by the host every frame when it reads 0.
volatile uint8_t g_demo_frame_flag;

// The interface objects: a virtual table first, then the fields the restore reads and clears.
typedef struct DemoGuiObject DemoGuiObject;
struct DemoGuiObject {
    void (**vtable)(void);
    int32_t width;        // +8
    uint8_t saved_byte;   // +12
    uint8_t pad[3];
    void* member;         // +16: must be non-null for the restore call
    uint8_t block[16];    // +24: cleared by the second restore
    int32_t word;         // +40: cleared by the second restore
};

// What the virtual methods saw, for the tests.
volatile int64_t g_demo_gui_calls[8];

static void RefreshA(DemoGuiObject* self) { g_demo_gui_calls[0]++, g_demo_gui_calls[1] = (int64_t)(intptr_t)self; }
static void LayoutB(DemoGuiObject* self, int64_t a, int64_t b, int64_t w, int64_t h) {
    g_demo_gui_calls[2]++;
    g_demo_gui_calls[3] = a, g_demo_gui_calls[4] = b, g_demo_gui_calls[5] = w, g_demo_gui_calls[6] = h;
}

static void (*s_vtable_a[4])(void) = {0, 0, (void (*)(void))RefreshA, 0};
static void (*s_vtable_b[4])(void) = {0, (void (*)(void))LayoutB, 0, 0};
DemoGuiObject g_demo_gui_object_a = {s_vtable_a, 0, 0, {0}, &g_demo_gui_object_a, {0}, 0};
DemoGuiObject g_demo_gui_object_b = {s_vtable_b, 0, 0, {0}, 0, {0}, 0};
DemoGuiObject* g_demo_gui_pointer_a = &g_demo_gui_object_a;
DemoGuiObject* g_demo_gui_pointer_b = &g_demo_gui_object_b;
DemoGuiObject** g_demo_gui_slot_a = &g_demo_gui_pointer_a;
DemoGuiObject** g_demo_gui_slot_b = &g_demo_gui_pointer_b;
