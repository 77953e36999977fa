#pragma once
// The process's resident memory, as the benchmarks report it.

#include <fstream>
#include <string>

// A "<key> <n> kB" line of /proc/self/status in KiB, or -1.
inline long StatusKb(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string word;
    while (in >> word) {
        if (word == key) {
            long kb;
            in >> kb;
            return kb;
        }
        std::getline(in, word);
    }
    return -1;
}

// VmRSS in KiB, or -1.
inline long ResidentKb() { return StatusKb("VmRSS:"); }

// The most resident memory since the last ResetPeakResident (VmHWM) in KiB, or -1.
inline long PeakResidentKb() { return StatusKb("VmHWM:"); }

// Starts a new peak from the resident memory now; false when the kernel does not allow it.
inline bool ResetPeakResident() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}
