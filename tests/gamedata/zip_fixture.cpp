/*
 * Helpers for the game-data tests that make archives, run work in a limited child, and describe
 * folders for comparison. MakeZip writes a JSON description beside the output and runs the
 * make_zip script on it through RunCommand. MakeHandZip lays out a one-entry stored archive with
 * PutLe16 and PutLe32 and returns the header offsets a test patches to damage it. RunLimited
 * lowers one resource limit inside tvn_test::RunInChild before running the operation. TakeSnapshot
 * turns a tree into a name-to-content map, which MarkedNamesUnder searches and tests compare
 * before and after an operation.
 */
#include "zip_fixture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>

#include "proc_status.h"

namespace gamedata_test {

void MakeZip(const std::filesystem::path& out, const std::string& json) {
    // The description goes to <out>.json because the script reads it from standard input through a
    // shell redirection.
    const std::filesystem::path spec = out.string() + ".json";
    std::filesystem::create_directories(out.parent_path());
    {
        std::ofstream f(spec);
        f << json;
    }
    // Each path is wrapped in single quotes for the shell; the JSON reaches the script on standard
    // input.
    int status = RunCommand("'" TVN_PYTHON3 "' '" TVN_MAKE_ZIP "' '" + out.string() + "' < '" + spec.string() + "'");
    // The description is removed before the assertion, so a failed run leaves no .json behind
    // either.
    std::filesystem::remove(spec);
    ASSERT_EQ(status, 0) << json;
}

int RunCommand(const std::string& command, std::string* output) {
    // Output is read to the end even when unwanted, so the command never blocks on a full pipe
    // while pclose waits for it.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof(buf), pipe)) > 0) {
        if (output) output->append(buf, got);
    }
    // pclose returns the wait status, not the bare exit code; 0 still means the command exited
    // with 0, and -1 comes back when popen fails.
    return pclose(pipe);
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty vector, since the failed stream gives an
    // iterator equal to end.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes low byte first: v = 0x1234 at 10 gives b[10] = 0x34, b[11] = 0x12; b must already reach
// at + 1.
void PutLe16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    // Byte i holds bits 8i to 8i+7; b must already reach at + 3.
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The layout is a 30-byte local header, the name and the data, then a 46-byte central header and
// the name, then a 22-byte end record; fields left zero include the method, which means stored.
// For the 27-byte name "lib/arm64-v8a/libTorvane.so" and 100 data bytes, the data starts at 57,
// central is 157, end is 157 + 46 + 27 = 230 and the archive is 252 bytes long.
HandZip MakeHandZip(const std::string& name, const std::string& data) {
    HandZip z;
    auto& b = z.bytes;
    const auto crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    // Appends a zeroed record of size bytes, writes the signature into its first four bytes and
    // returns where it starts, so the fields after it are filled by offset.
    auto header = [&](size_t size, uint32_t signature) {
        size_t at = b.size();
        b.resize(at + size, 0);
        PutLe32(b, at, signature);
        return at;
    };
    size_t local = header(30, 0x04034B50);
    // Offsets 14, 18 and 22 hold the CRC-32 and the compressed and uncompressed sizes, equal here
    // because the entry is stored.
    PutLe32(b, local + 14, crc);
    PutLe32(b, local + 18, static_cast<uint32_t>(data.size()));
    PutLe32(b, local + 22, static_cast<uint32_t>(data.size()));
    PutLe16(b, local + 26, static_cast<uint16_t>(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    b.insert(b.end(), data.begin(), data.end());
    z.central = header(46, 0x02014B50);
    PutLe32(b, z.central + 16, crc);
    PutLe32(b, z.central + 20, static_cast<uint32_t>(data.size()));
    PutLe32(b, z.central + 24, static_cast<uint32_t>(data.size()));
    PutLe16(b, z.central + 28, static_cast<uint16_t>(name.size()));
    // Offset 42 of the central header points back at the local header, at 0 here.
    PutLe32(b, z.central + 42, static_cast<uint32_t>(local));
    b.insert(b.end(), name.begin(), name.end());
    z.end = header(22, 0x06054B50);
    PutLe16(b, z.end + 8, 1);
    PutLe16(b, z.end + 10, 1);
    // The directory size is the span from the central header to the end record, 46 + 27 = 73 in
    // the example above.
    PutLe32(b, z.end + 12, static_cast<uint32_t>(z.end - z.central));
    PutLe32(b, z.end + 16, static_cast<uint32_t>(z.central));
    return z;
}

// The lowered limit exists only in the child, so the calling test process keeps its own limits for
// the checks that follow.
ChildOutcome RunLimited(int resource, rlim_t limit, const std::function<bool(std::string&)>& operation) {
    return tvn_test::RunInChild([&](std::string& message) {
        rlimit bound{};
        // The hard limit is kept as read, and only the soft one changes; a limit above the hard
        // one makes setrlimit fail.
        getrlimit(resource, &bound);
        bound.rlim_cur = limit;
        // && means the operation never runs when setrlimit fails, and the child then reports
        // false.
        return setrlimit(resource, &bound) == 0 && operation(message);
    });
}

std::string LibEntry(const std::string& name, const std::string& text, const std::string& method) {
    // text and method go between quotes unescaped, so they must hold no quote or backslash.
    return R"({"name": "lib/arm64-v8a/)" + name + R"(", "text": ")" + text + R"(", "method": ")" + method + "\"}";
}

std::string Apk(const std::vector<std::string>& entries) {
    std::string json = R"({"entries": [)";
    // Separators go only between entries, so an empty list gives {"entries": []}.
    for (size_t i = 0; i < entries.size(); ++i) json += (i ? ", " : "") + entries[i];
    return json + "]}";
}

std::vector<std::filesystem::path> Backups(const std::filesystem::path& user) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    // The error_code overload makes a missing user folder give an empty list instead of throwing.
    for (const auto& e : std::filesystem::directory_iterator(user, ec)) {
        // rfind(prefix, 0) == 0 matches only names that start with doc_backup_.
        if (e.path().filename().string().rfind("doc_backup_", 0) == 0) found.push_back(e.path());
    }
    return found;
}

Snapshot TakeSnapshot(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    Snapshot snapshot;
    std::error_code ec;
    // The error_code overloads stop the walk at the first error instead of throwing, so a missing
    // root gives an empty map.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // generic_string gives '/' separators: root/garage/car_1.dat becomes "garage/car_1.dat" on
        // any platform.
        const std::string name = it->path().lexically_relative(root).generic_string();
        // Checked before is_directory, which follows links and would report a link to a folder as
        // "folder".
        if (it->is_symlink()) {
            snapshot[name] = "link to " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            snapshot[name] = "folder";
        } else {
            snapshot[name] = "file " + tvn_test::ReadFileText(it->path());
        }
    }
    return snapshot;
}

std::vector<std::string> MarkedNamesUnder(const std::filesystem::path& root) {
    std::vector<std::string> found;
    for (const auto& [name, what] : TakeSnapshot(root)) {
        // Each component of the relative name is checked, so a file inside a marked folder is
        // reported, only once because of the break.
        for (const auto& part : std::filesystem::path(name)) {
            const std::string text = part.string();
            if (text[0] == '.' && text.find(".tvn-") != std::string::npos) {
                found.push_back(name);
                break;
            }
        }
    }
    return found;
}

uint64_t VirtualMemoryBytes() {
    const long kib = tvn_test::ProcStatusKb("VmSize:");
    // ProcStatusKb gives kibibytes; a value of zero or below gives 0 bytes.
    return kib > 0 ? static_cast<uint64_t>(kib) * 1024 : 0;
}

}  // namespace gamedata_test
