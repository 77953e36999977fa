#pragma once
// Archives for the game-data tests: made by Python's zipfile (never only by our own writer)
// or, for malformed ones, assembled byte by byte.

#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace gamedata_test {

// Runs make_zip.py with the JSON description; fails the test when Python fails.
void MakeZip(const std::filesystem::path& out, const std::string& json);

// Runs a shell command line, returning its exit status and its standard output.
int RunCommand(const std::string& command, std::string* output = nullptr);

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

void PutLe16(std::vector<uint8_t>& b, size_t at, uint16_t v);
void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v);

// A one-entry stored archive assembled by hand, for the malformed cases; fields are patched
// at the offsets returned.
struct HandZip {
    std::vector<uint8_t> bytes;
    size_t central = 0;  // offset of the central directory header
    size_t end = 0;      // offset of the end record
};
HandZip MakeHandZip(const std::string& name, const std::string& data);

using tvn_test::ChildOutcome;

// Runs operation in a child process whose soft limit of resource is limit (SIGXFSZ ignored,
// so that a write past RLIMIT_FSIZE fails as a full disk would).
ChildOutcome RunLimited(int resource, rlim_t limit, const std::function<bool(std::string&)>& operation);

// The description of an entry lib/arm64-v8a/<name> holding text, for MakeZip.
std::string LibEntry(const std::string& name, const std::string& text, const std::string& method = "deflated");

// An APK description for MakeZip holding the entries given.
std::string Apk(const std::vector<std::string>& entries);

// The backup folders beside "doc" in user.
std::vector<std::filesystem::path> Backups(const std::filesystem::path& user);

// Every entry below root (links not followed) by its relative name: "file " and its bytes,
// "folder", "link to " and its target. Nothing when root is missing.
using Snapshot = std::map<std::string, std::string>;
Snapshot TakeSnapshot(const std::filesystem::path& root);

// The names below root that carry (or lie in a folder that carries) the mark of the program's
// temporary files and records.
std::vector<std::string> MarkedNamesUnder(const std::filesystem::path& root);

// The process's virtual memory size in bytes (VmSize), or 0.
uint64_t VirtualMemoryBytes();

}  // namespace gamedata_test
