// A resource archive from outside, unpacked into a scratch folder: any bytes are refused or
// unpacked without a crash, and nothing lands outside the destination.
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "fuzz_support.h"
#include "gamedata/apk_extract.h"
#include "gamedata/letter_case.h"

namespace {

// Looks a name up as a file system that ignores ASCII letter case would: it finds the entry of
// its folder it equals in other letters.
int CaseBlindLookup(const char* path, struct stat* status) {
    const std::filesystem::path wanted(path);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(wanted.parent_path(), ec)) {
        if (strcasecmp(entry.path().filename().c_str(), wanted.filename().c_str()) == 0) {
            return lstat(entry.path().c_str(), status);
        }
    }
    errno = ENOENT;
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace fs = std::filesystem;
    static const fs::path& s_dir = tvn_fuzz::ScratchDir();
    const fs::path dest = s_dir / "dest";
    // Inputs of odd size are unpacked as into a folder that ignores letter case, so that the
    // comparison of names by the file system's rules is fuzzed as well.
    SetNameLookupForTesting(size % 2 ? CaseBlindLookup : nullptr);
    uint64_t count = 0, skipped = 0;
    std::string message;
    const bool ok = ExtractZipBufferToDir(data, size, dest, count, skipped, message);
    // A refusal may come after some files were written (a later one could not be), never a
    // success without any.
    if (ok && count == 0) tvn_fuzz::Fail("success without a written file");
    if (!ok && message.empty()) tvn_fuzz::Fail("a refusal without a message");
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(s_dir, ec)) {
        if (entry.path() != dest) tvn_fuzz::Fail("something was written beside the destination: " + entry.path().string());
    }
    fs::remove_all(dest, ec);
    return 0;
}
