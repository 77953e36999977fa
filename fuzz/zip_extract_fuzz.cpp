// A resource archive from outside, unpacked into a scratch folder: any bytes are refused or
// unpacked without a crash, and nothing lands outside the destination.
#include <cstdint>

#include "fuzz_support.h"
#include "gamedata/apk_extract.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace fs = std::filesystem;
    static const fs::path& s_dir = tvn_fuzz::ScratchDir();
    const fs::path dest = s_dir / "dest";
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
