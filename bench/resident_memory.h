#pragma once
// The process's resident memory, as the benchmarks report it.

#include <fstream>
#include <string>

// VmRSS of /proc/self/status in KiB, or -1.
inline long ResidentKb() {
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long kb;
            in >> kb;
            return kb;
        }
        std::getline(in, key);
    }
    return -1;
}
