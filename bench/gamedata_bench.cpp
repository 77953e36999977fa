// Game-data benchmark: unpacking a large resource archive against unzip, and the save export
// against zip -r, on the same inputs in the same run. Prints each figure and its target.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "gamedata/apk_extract.h"
#include "gamedata/saves.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void Run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// Half text-like, half random: archives that both compress and store.
std::string Content(std::mt19937& rng, size_t size, bool random) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        s[i] = random ? static_cast<char>(rng()) : "asset list gui texture track car "[(i * 7 + rng() % 3) % 32];
    }
    return s;
}

void Report(const char* what, double ours, double theirs, double megabytes, const char* other) {
    std::printf("%-28s ours %6.2f s (%7.1f MB/s)   %s %6.2f s (%7.1f MB/s)   ratio %.2fx   target >= 1.00x: %s\n",
                what, ours, megabytes / ours, other, theirs, megabytes / theirs, theirs / ours,
                theirs / ours >= 1.0 ? "met" : "NOT met");
}

}  // namespace

int main() {
    const fs::path work = fs::temp_directory_path() / ("tvn_gamedata_bench_" + std::to_string(getpid()));
    fs::create_directories(work);
    std::mt19937 rng(7);

    // A 200 MB resource archive of 4000 entries written by zip from files on disk: three in
    // four entries random (stored), the others text-like (deflated).
    const fs::path src = work / "src";
    const size_t entries = 4000, entry_size = 64 * 1024;
    std::printf("... writing %zu files of 64 KiB and packing them with zip (about a minute)\n", entries);
    std::fflush(stdout);
    for (size_t i = 0; i < entries; ++i) {
        const fs::path file = src / "res" / ("dir" + std::to_string(i % 40)) / ("asset" + std::to_string(i) + ".bin");
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << Content(rng, entry_size, i % 4 != 0);
    }
    Run("cd '" + src.string() + "' && zip -qr '" + (work / "xR.zip").string() + "' res");
    // The APK carries it stored, as res/xR.zip.
    fs::create_directories(work / "apk_root/res");
    fs::rename(work / "xR.zip", work / "apk_root/res/xR.zip");
    Run("cd '" + (work / "apk_root").string() + "' && zip -q0 '" + (work / "game.apk").string() + "' res/xR.zip");
    fs::rename(work / "apk_root/res/xR.zip", work / "xR.zip");
    const double archive_mb = static_cast<double>(fs::file_size(work / "xR.zip")) / 1e6;
    std::printf("resource archive (stored in the APK as res/xR.zip): %zu entries, %.1f MB (%.1f MB unpacked)\n", entries, archive_mb,
                entries * entry_size / 1e6);

    std::printf("... unpacking it, ours and unzip's, twice each\n");
    std::fflush(stdout);
    // Each side runs twice, alternately, after the dirty pages of everything before it reached
    // the disk (otherwise whoever runs first pays for the writing of the inputs); best of two.
    double ours = 1e9, theirs = 1e9;
    for (int round = 0; round < 2; ++round) {
        fs::remove_all(work / "ours");
        fs::remove_all(work / "theirs");
        sync();
        auto start = Clock::now();
        std::string message;
        if (!EnsureApkResExtracted(work / "game.apk", work / "no_data", work / "ours", message) ||
            message.rfind("Unpacked " + std::to_string(entries) + " ", 0) != 0) {
            std::fprintf(stderr, "extraction failed: %s\n", message.c_str());
            return 1;
        }
        ours = std::min(ours, Seconds(start));
        sync();
        start = Clock::now();
        Run("unzip -qo '" + (work / "xR.zip").string() + "' -d '" + (work / "theirs").string() + "'");
        theirs = std::min(theirs, Seconds(start));
    }
    Report("resource unpack vs unzip", ours, theirs, archive_mb, "unzip");

    // A 50 MB doc folder of 500 files.
    std::printf("... writing a save folder of 500 files (50 MB) and exporting it, ours and zip -r's, twice each\n");
    std::fflush(stdout);
    const fs::path user = work / "user";
    for (size_t i = 0; i < 500; ++i) {
        const fs::path file = user / "doc" / ("slot" + std::to_string(i % 10)) / ("save" + std::to_string(i) + ".dat");
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << Content(rng, 100 * 1000, i % 2 == 0);
    }
    double export_ours = 1e9, export_theirs = 1e9;
    for (int round = 0; round < 2; ++round) {
        fs::remove(work / "theirs.zip");
        sync();
        auto start = Clock::now();
        std::string message;
        if (!ExportSaveFile(user, work / "ours.zip", message)) {
            std::fprintf(stderr, "export failed: %s\n", message.c_str());
            return 1;
        }
        export_ours = std::min(export_ours, Seconds(start));
        sync();
        start = Clock::now();
        Run("cd '" + (user / "doc").string() + "' && zip -qr '" + (work / "theirs.zip").string() + "' .");
        export_theirs = std::min(export_theirs, Seconds(start));
    }
    Report("save export vs zip -r", export_ours, export_theirs, 50.0, "zip -r");

    fs::remove_all(work);
    return 0;
}
