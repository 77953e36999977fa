#pragma once
// The process's resident memory, as the benchmarks report it.

#include <fstream>

#include "proc_status.h"

// VmRSS in KiB, or -1.
inline long ResidentKb() { return tvn_test::ProcStatusKb("VmRSS:"); }

// The most resident memory since the last ResetPeakResident (VmHWM) in KiB, or -1.
inline long PeakResidentKb() { return tvn_test::ProcStatusKb("VmHWM:"); }

// Starts a new peak from the resident memory now; false when the kernel does not allow it.
inline bool ResetPeakResident() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}
