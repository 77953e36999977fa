#pragma once
// The process's own status lines, read by the tests and the benchmarks that measure memory.
#include <fstream>
#include <string>

namespace tvn_test {

// A "<key> <n> kB" line of /proc/self/status in KiB, or -1.
inline long ProcStatusKb(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string word;
    while (in >> word) {
        if (word == key) {
            long kb = -1;
            in >> kb;
            return kb;
        }
        std::getline(in, word);
    }
    return -1;
}

}  // namespace tvn_test
