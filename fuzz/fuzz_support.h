#pragma once
// Helpers shared by the fuzz targets: a scratch folder for inputs that must be files, and
// the failure report for a broken property (libFuzzer records the input as a crash).

#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace tvn_fuzz {

// A fresh folder under the temporary directory, made on first use and removed when the
// fuzzer exits normally. It lives for the whole process: every input reuses it.
inline const std::filesystem::path& ScratchDir() {
    static const std::filesystem::path& s_dir = *[] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tvn_fuzz_XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(ScratchDir(), ec);
        });
        return new std::filesystem::path(std::filesystem::canonical(pattern));
    }();
    return s_dir;
}

inline void WriteWholeFile(const std::filesystem::path& path, const void* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || (size > 0 && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
}

// A property the code under test must keep did not hold for this input. Told through the
// sanitizer's report channel, which stays open when the fuzzer closes standard error.
[[noreturn]] inline void Fail(const std::string& what) {
    __sanitizer_report_error_summary(("FUZZ PROPERTY BROKEN: " + what).c_str());
    std::abort();
}

}  // namespace tvn_fuzz
