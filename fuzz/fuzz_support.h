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

// Strict UTF-8: shortest forms, no surrogates, nothing above U+10FFFF.
inline bool IsWellFormedUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        size_t n;
        uint32_t v;
        if (b < 0x80) {
            ++i;
            continue;
        }
        if ((b & 0xE0) == 0xC0) {
            n = 1;
            v = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            n = 2;
            v = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            n = 3;
            v = b & 0x07;
        } else {
            return false;
        }
        if (n >= s.size() - i) return false;
        for (size_t k = 1; k <= n; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            v = (v << 6) | (c & 0x3F);
        }
        static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (v < kMin[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

// A property the code under test must keep did not hold for this input. Told through the
// sanitizer's report channel, which stays open when the fuzzer closes standard error.
[[noreturn]] inline void Fail(const std::string& what) {
    __sanitizer_report_error_summary(("FUZZ PROPERTY BROKEN: " + what).c_str());
    std::abort();
}

}  // namespace tvn_fuzz
