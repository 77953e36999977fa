/*
 * Adjusts a loaded game build in guest memory at offsets from its SupportedBuild description added
 * to a load bias. Code words are patched only where they still hold the expected value, a usleep
 * range is handed to the bionic runtime, and a GUI restore runs in two steps. ArmGuiRestore saves
 * a byte and must come before StepGuiRestore, which is called once per frame. When the first
 * object's width matches the render width, or the wait runs out, StepGuiRestore writes the byte
 * back and calls virtual methods on two guest objects. Each guest read is preceded by an
 * IsReadableGuestObject check.
 */
#include "app/build_adjustments.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "bionic/bionic_libc.h"
#include "guest/cpu_dynarmic.h"
#include "guest/elf_loader.h"
#include "guest/guest_memory.h"

namespace {

// StepGuiRestore stops waiting once frames_waited reaches this count, so the restore goes ahead on
// the 600th call at the latest.
constexpr int32_t kRestoreCheckLimit = 599;

template <typename T>
T ReadGuest(uint64_t address) {
    T value;
    // Guest addresses are used as host pointers here; memcpy permits unaligned access.
    std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof value);
    return value;
}

template <typename T>
void WriteGuest(uint64_t address, T value) {
    std::memcpy(reinterpret_cast<void*>(address), &value, sizeof value);
}

// mincore fails with ENOMEM for any page that is not mapped, whatever its protection.
bool IsMapped(uint64_t address, uint64_t size) {
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t first = address & ~(page - 1);
    // Both ends are rounded down to page starts: address 0x1FFF with size 2 on 4 KiB pages checks
    // 0x1000 and 0x2000.
    const uint64_t last = (address + size - 1) & ~(page - 1);
    unsigned char residency[1];
    for (uint64_t p = first; p <= last; p += page) {
        // Only ENOMEM counts as unmapped; any other error leaves the page treated as mapped.
        if (mincore(reinterpret_cast<void*>(p), page, residency) != 0 && errno == ENOMEM) return false;
    }
    return true;
}

// Slot -> pointer variable -> object, each step checked; 0 when any step fails.
uint64_t FollowSlot(uint64_t bias, uint64_t slot_offset) {
    const uint64_t slot = bias + slot_offset;
    if (!IsReadableGuestObject(slot, 8)) return 0;
    const uint64_t variable = ReadGuest<uint64_t>(slot);
    if (!IsReadableGuestObject(variable, 8)) return 0;
    return ReadGuest<uint64_t>(variable);
}

// The address of an object's virtual method, or 0 when the table or entry is unusable.
uint64_t VirtualMethod(uint64_t object, uint32_t index) {
    const uint64_t table = ReadGuest<uint64_t>(object);
    // The table must hold index + 1 eight-byte entries; index 3 needs 32 bytes.
    if (!IsReadableGuestObject(table, (static_cast<uint64_t>(index) + 1) * 8)) return 0;
    const uint64_t method = ReadGuest<uint64_t>(table + static_cast<uint64_t>(index) * 8);
    return IsReadableGuestObject(method, 4, 4) ? method : 0;
}

uint64_t FirstObjectExtent(const BuildGuiRestore& r) {
    // The smallest span covering each first-object field that is read or written, and at least 8
    // bytes for the table pointer that VirtualMethod reads.
    return std::max({r.first_width_field + 4, r.first_saved_byte + 1, r.first_pointer_member + 8, uint64_t{8}});
}

uint64_t SecondObjectExtent(const BuildGuiRestore& r) {
    return std::max({r.second_field16 + 16, r.second_field32 + 4, uint64_t{8}});
}

void FinishRestore(const SupportedBuild& build, uint64_t bias, CpuRuntime& cpu, int32_t width, int32_t height) {
    const BuildGuiRestore& r = build.gui_restore;
    const uint64_t object = FollowSlot(bias, r.second_slot_offset);
    if (!IsReadableGuestObject(object, SecondObjectExtent(r))) return;
    // The fields are cleared before the call, and width and height are sign-extended into 64-bit
    // arguments.
    std::memset(reinterpret_cast<void*>(object + r.second_field16), 0, 16);
    WriteGuest<uint32_t>(object + r.second_field32, 0);
    if (const uint64_t method = VirtualMethod(object, r.second_method_index)) {
        cpu.CallGuest(method, {object, 0, 0, static_cast<uint64_t>(static_cast<int64_t>(width)),
                               static_cast<uint64_t>(static_cast<int64_t>(height))});
    }
}

}  // namespace

const char* GameBuildLabel(GameBuildKind kind) {
    switch (kind) {
        case GameBuildKind::Stock: return "stock-14.0.1";
        case GameBuildKind::Compatible: return "patched-14.0.1";
        default: return "unknown";
    }
}

void ApplyBuildPatches(const SupportedBuild& build, uint64_t bias, QualityPreset preset) {
    // Presets outside 0..3 are clamped, so quality_words is indexed within its first four entries
    // only.
    const size_t preset_index = std::clamp(static_cast<int32_t>(preset), 0, 3);
    for (const BuildPatchSite& site : build.patches) {
        const uint64_t address = bias + site.offset;
        // A site holding anything other than expected_word, such as an already patched word, is
        // skipped.
        if (!IsReadableGuestObject(address, 4, 4) || ReadGuest<uint32_t>(address) != site.expected_word) continue;
        WriteGuest<uint32_t>(address, site.by_quality ? site.quality_words[preset_index] : site.replacement_word);
    }
}

void ApplyUsleepSkip(const SupportedBuild& build, uint64_t bias, BionicRuntime& bionic) {
    bionic.skip_usleep = true;
    bionic.skip_usleep_begin = bias + build.usleep_skip_begin;
    bionic.skip_usleep_end = bias + build.usleep_skip_end;
}

void TouchPerFrameByte(const SupportedBuild& build, uint64_t bias) {
    const uint64_t address = bias + build.per_frame_byte;
    if (!IsReadableGuestObject(address, 1, 1)) return;
    // Only a zero byte becomes 1; any other value stays.
    if (ReadGuest<uint8_t>(address) == 0) WriteGuest<uint8_t>(address, 1);
}

bool IsReadableGuestObject(uint64_t address, uint64_t size, uint64_t alignment) {
    if (address < guest_memory::kLowestValidAddress || address % alignment != 0) return false;
    // A zero size or a range that wraps past 2^64 is refused before mincore runs.
    if (size == 0 || address + size < address) return false;
    return IsMapped(address, size);
}

void ArmGuiRestore(const SupportedBuild& build, uint64_t bias, GuiRestoreState& state) {
    const BuildGuiRestore& r = build.gui_restore;
    const uint64_t object = FollowSlot(bias, r.first_slot_offset);
    // An unreadable object gives a saved_byte of 0, which StepGuiRestore treats as nothing to
    // write back.
    state.saved_byte =
        IsReadableGuestObject(object, FirstObjectExtent(r)) ? ReadGuest<uint8_t>(object + r.first_saved_byte) : 0;
    state.pending = true;
    state.frames_waited = 0;
}

void StepGuiRestore(const SupportedBuild& build, uint64_t bias, CpuRuntime& cpu, GuiRestoreState& state,
                    int32_t render_width, int32_t render_height) {
    if (!state.pending) return;
    const BuildGuiRestore& r = build.gui_restore;
    const int32_t n = state.frames_waited++;
    const uint64_t object = FollowSlot(bias, r.first_slot_offset);
    if (IsReadableGuestObject(object, FirstObjectExtent(r))) {
        const int32_t width = ReadGuest<int32_t>(object + r.first_width_field);
        // Waits while the width differs, unless the limit is reached.
        if (width != render_width && n < kRestoreCheckLimit) return;
        state.pending = false;
        if (state.saved_byte != 0) WriteGuest<uint8_t>(object + r.first_saved_byte, state.saved_byte);
        const uint64_t method = VirtualMethod(object, r.first_method_index);
        // The call also needs a nonzero pointer member.
        if (method != 0 && ReadGuest<uint64_t>(object + r.first_pointer_member) != 0) cpu.CallGuest(method, {object});
    } else {
        // An unreadable object waits out the full limit before the second step runs.
        if (n < kRestoreCheckLimit) return;
        state.pending = false;
    }
    // Both branches clear pending first, so the second object is reset once for each arm.
    FinishRestore(build, bias, cpu, render_width, render_height);
}
