// Game-data benchmark: unpacking a large resource archive against unzip, and the save export
// against zip -r, on the same inputs in the same run, the unpack's peak resident memory, the
// peak memory of opening the largest archives, and the time and peak memory of a save import
// of very many small entries, with the time of a count of the saves it brought (the walk of a
// backup). Prints each figure and its target.
//   tvn_gamedata_bench           everything
//   tvn_gamedata_bench import [entries]   the save import only, of 100,000 entries or as many as given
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
#include <zlib.h>

#include "bench_target.h"
#include "gamedata/apk_extract.h"
#include "gamedata/game_data_status.h"
#include "gamedata/saves.h"
#include "gamedata/zip_reader.h"
#include "resident_memory.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using tvn::bench::Target;
using tvn::bench::TargetRow;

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

// Both times, then how many times faster ours is, held to at least as fast.
void Report(const char* what, double ours, double theirs, double megabytes, const char* other) {
    std::printf("%s: ours %.2f s (%.1f MB/s), %s %.2f s (%.1f MB/s)\n", what, ours, megabytes / ours, other, theirs,
                megabytes / theirs);
    TargetRow((std::string(what) + ", speed against " + other).c_str(), theirs / ours, "x",
                     Target::AtLeast(1.0, "x"));
}

// Unpacks apk's resource archive into a fresh out; its time and the peak resident memory
// while it ran (-1 when the kernel cannot tell). False when the unpack failed.
bool Unpack(const fs::path& apk, const fs::path& out, size_t entries, double& seconds, long& peak_kb) {
    fs::remove_all(out);
    sync();
    const bool peak_known = ResetPeakResident();
    const auto start = Clock::now();
    std::string message;
    if (!EnsureApkResExtracted(apk, out / "no_data", out, message) ||
        message.rfind("Unpacked " + std::to_string(entries) + " ", 0) != 0) {
        std::fprintf(stderr, "extraction failed: %s\n", message.c_str());
        return false;
    }
    seconds = Seconds(start);
    peak_kb = peak_known ? PeakResidentKb() : -1;
    return true;
}

// How much more memory the process held at its peak while opening archive than before, in
// KiB (-1 when the kernel cannot tell); message gets the opening's words.
long OpeningPeakKb(const fs::path& archive, std::string& message, size_t& entries) {
    const bool peak_known = ResetPeakResident();
    const long before = ResidentKb();
    ZipArchive zip;
    const bool opened = zip.OpenFile(archive, {"cannot open", "too small", "no end record", "out of bounds",
                                               "directory refused"},
                                     message);
    entries = zip.entries().size();
    if (opened) message.clear();
    std::replace(message.begin(), message.end(), '\n', ' ');
    return peak_known && before >= 0 ? PeakResidentKb() - before : -1;
}

// An archive of nothing but a central directory of `entries` headers without names, 46 bytes
// each, counted by ZIP64 end records.
void WriteEmptyHeaders(const fs::path& path, uint64_t entries) {
    std::ofstream out(path, std::ios::binary);
    std::string header(46, '\0');
    header.replace(0, 4, "PK\x01\x02", 4);
    for (uint64_t i = 0; i < entries; ++i) out << header;
    auto le = [&out](uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.put(static_cast<char>(value >> (8 * i)));
    };
    const uint64_t size = entries * 46;
    le(0x06064B50, 4), le(44, 8), le(45, 2), le(45, 2), le(0, 4), le(0, 4);  // ZIP64 end record
    le(entries, 8), le(entries, 8), le(size, 8), le(0, 8);
    le(0x07064B50, 4), le(0, 4), le(size, 8), le(1, 4);  // its locator
    le(0x06054B50, 4), le(0, 4), le(0xFFFF, 2), le(0xFFFF, 2), le(0xFFFFFFFF, 4), le(0xFFFFFFFF, 4), le(0, 2);
}

// Opening an archive keeps memory near what its entries need, never the directory besides.
void ReportOpening(const char* what, const fs::path& archive, double target_mb) {
    std::string message;
    size_t entries = 0;
    const long peak_kb = OpeningPeakKb(archive, message, entries);
    const double directory_mb = static_cast<double>(fs::file_size(archive)) / 1e6;
    std::printf("opening %s (%.1f MB, %zu entries read%s%s)\n", what, directory_mb, entries,
                message.empty() ? "" : ", refused: ", message.c_str());
    if (peak_kb < 0) {
        std::printf("  its peak memory: not measurable here\n");
        return;
    }
    TargetRow("peak memory beyond the process's before", peak_kb / 1024.0, "MB", Target::AtMost(target_mb));
}

// Entries are streamed in pieces: the process stays small whatever the archive holds.
void ReportPeak(const char* what, long peak_kb) {
    if (peak_kb < 0) {
        std::printf("  %s: not measurable here\n", what);
        return;
    }
    TargetRow(what, peak_kb / 1024.0, "MB", Target::AtMost(32));
}

// The name of entry i: "slot<i % 10>/save<i>.dat", or where a directory of such names would
// pass the reader's limit, "<i % 10>/<i in base 36>" (1,250,000 entries then make a 111 MB
// archive whose directory is 65 MB).
std::string OneByteEntryName(uint64_t i, bool short_names) {
    if (!short_names) return "slot" + std::to_string(i % 10) + "/save" + std::to_string(i) + ".dat";
    std::string digits;
    for (uint64_t rest = i; digits.empty() || rest > 0; rest /= 36) {
        digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[rest % 36]);
    }
    return std::to_string(i % 10) + "/" + digits;
}

// An archive of `entries` stored entries of one byte each in 10 folders, counted by ZIP64 end
// records (past 65535 entries).
void WriteOneByteEntries(const fs::path& path, uint64_t entries, std::string& last_name) {
    std::ofstream out(path, std::ios::binary);
    auto le = [&out](uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.put(static_cast<char>(value >> (8 * i)));
    };
    uint64_t long_directory = 0;
    for (uint64_t i = 0; i < entries; ++i) long_directory += 46 + OneByteEntryName(i, false).size();
    const bool short_names = long_directory > kMaxZipDirectoryBytes;
    const auto name = [short_names](uint64_t i) { return OneByteEntryName(i, short_names); };
    last_name = name(entries - 1);
    const char byte = 'x';
    const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(&byte), 1));
    std::vector<uint32_t> offsets;
    offsets.reserve(entries);
    uint64_t at = 0;
    for (uint64_t i = 0; i < entries; ++i) {
        const std::string n = name(i);
        offsets.push_back(static_cast<uint32_t>(at));
        le(0x04034B50, 4), le(20, 2), le(0, 2), le(0, 2), le(0, 4), le(crc, 4), le(1, 4), le(1, 4);
        le(n.size(), 2), le(0, 2);
        out << n << byte;
        at += 30 + n.size() + 1;
    }
    const uint64_t directory = at;
    for (uint64_t i = 0; i < entries; ++i) {
        const std::string n = name(i);
        le(0x02014B50, 4), le(20, 2), le(20, 2), le(0, 2), le(0, 2), le(0, 4), le(crc, 4), le(1, 4), le(1, 4);
        le(n.size(), 2), le(0, 2), le(0, 2), le(0, 2), le(0, 2), le(0, 4), le(offsets[i], 4);
        out << n;
        at += 46 + n.size();
    }
    const uint64_t size = at - directory;
    le(0x06064B50, 4), le(44, 8), le(45, 2), le(45, 2), le(0, 4), le(0, 4);  // ZIP64 end record
    le(entries, 8), le(entries, 8), le(size, 8), le(directory, 8);
    le(0x07064B50, 4), le(0, 4), le(at, 8), le(1, 4);  // its locator
    le(0x06054B50, 4), le(0, 4), le(0xFFFF, 2), le(0xFFFF, 2), le(0xFFFFFFFF, 4), le(0xFFFFFFFF, 4), le(0, 2);
}

// The most an import of entries may take beyond the process's before: 80 MiB for 100,000
// entries, 512 MiB for 1,250,000.
double ImportPeakTargetMb(uint64_t entries) { return entries <= 100000 ? 80 : 512; }

// A save import of an archive of `entries` one-byte entries into an empty user data folder:
// its time and how much more memory the process held at its peak than before.
bool ReportImport(const fs::path& work, uint64_t entries, double peak_target_mb) {
    const fs::path archive = work / "many.zip", user = work / "import_user";
    std::string last_name;
    WriteOneByteEntries(archive, entries, last_name);
    fs::remove_all(user);
    sync();
    const bool peak_known = ResetPeakResident();
    const long before = ResidentKb();
    const auto start = Clock::now();
    std::string message;
    const bool ok = ImportSaveFiles({archive}, user, message);
    const double seconds = Seconds(start);
    const long peak_kb = peak_known && before >= 0 ? PeakResidentKb() - before : -1;
    std::printf("save import of %llu one-byte entries (%.1f MB archive, the last named %s): %s\n",
                static_cast<unsigned long long>(entries), static_cast<double>(fs::file_size(archive)) / 1e6,
                last_name.c_str(), message.c_str());
    // The saves it brought counted as a backup counts them: the walk of them all, each looked
    // up, and its size read; best of three.
    double counted = 1e9;
    uint64_t files = 0, bytes = 0;
    for (int round = 0; ok && round < 3; ++round) {
        const auto count_start = Clock::now();
        CountFilesInDir(user / "doc", files, bytes);
        counted = std::min(counted, Seconds(count_start));
    }
    fs::remove_all(user);
    fs::remove(archive);
    if (!ok || files != entries) return false;
    TargetRow("its time", seconds, "s");
    if (peak_kb < 0) {
        std::printf("  its peak memory: not measurable here\n");
    } else {
        TargetRow("its peak memory beyond the process's before", peak_kb / 1024.0, "MiB", Target::AtMost(peak_target_mb));
    }
    TargetRow("the count of those saves", counted, "s");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path work = fs::temp_directory_path() / ("tvn_gamedata_bench_" + std::to_string(getpid()));
    fs::create_directories(work);
    if (argc > 1 && std::string(argv[1]) == "import") {
        const uint64_t entries = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100000;
        const bool ok = entries > 0 && ReportImport(work, entries, ImportPeakTargetMb(entries));
        fs::remove_all(work);
        return ok ? 0 : 1;
    }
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

    ReportOpening("the resource archive", work / "xR.zip", 4);
    // Directories of empty headers: the largest one taken (its entries alone take 67 MB), and
    // one of 200 MB, refused before any of it is read.
    WriteEmptyHeaders(work / "headers.zip", 1400000);
    ReportOpening("an archive of 1,400,000 empty headers", work / "headers.zip", 128);
    WriteEmptyHeaders(work / "headers.zip", 200000000 / 46);
    ReportOpening("an archive of 200 MB of empty headers", work / "headers.zip", 4);
    fs::remove(work / "headers.zip");

    std::printf("... unpacking it, ours and unzip's, twice each\n");
    std::fflush(stdout);
    // Each side runs twice, alternately, after the dirty pages of everything before it reached
    // the disk (otherwise whoever runs first pays for the writing of the inputs); best of two.
    double ours = 1e9, theirs = 1e9;
    long peak_kb = -1;
    for (int round = 0; round < 2; ++round) {
        fs::remove_all(work / "theirs");
        double seconds = 0;
        long peak = -1;
        if (!Unpack(work / "game.apk", work / "ours", entries, seconds, peak)) return 1;
        ours = std::min(ours, seconds);
        peak_kb = std::max(peak_kb, peak);
        sync();
        const auto start = Clock::now();
        Run("unzip -qo '" + (work / "xR.zip").string() + "' -d '" + (work / "theirs").string() + "'");
        theirs = std::min(theirs, Seconds(start));
    }
    Report("resource unpack", ours, theirs, archive_mb, "unzip");
    ReportPeak("resource unpack, peak resident memory", peak_kb);

    // The same archive deflated inside the APK (-n: zip would store a .zip as it is): it is
    // inflated to a temporary file first.
    fs::rename(work / "xR.zip", work / "apk_root/res/xR.zip");
    Run("cd '" + (work / "apk_root").string() + "' && zip -q1 -n .none '" + (work / "deflated.apk").string() + "' res/xR.zip");
    double deflated_seconds = 0;
    if (!Unpack(work / "deflated.apk", work / "ours", entries, deflated_seconds, peak_kb)) return 1;
    TargetRow("resource unpack, archive deflated in the APK", deflated_seconds, "s");
    ReportPeak("  its peak resident memory", peak_kb);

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
    Report("save export", export_ours, export_theirs, 50.0, "zip -r");

    std::printf("... importing an archive of 100,000 one-byte saves\n");
    std::fflush(stdout);
    if (!ReportImport(work, 100000, ImportPeakTargetMb(100000))) return 1;

    fs::remove_all(work);
    return 0;
}
