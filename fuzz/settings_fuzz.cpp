// A settings file from outside: any content loads, and whatever loaded either saves and
// reads back as the same record or is refused by the save.
#include <cstdint>

#include "fuzz_support.h"
#include "settings/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path& s_dir = tvn_fuzz::ScratchDir();
    const std::filesystem::path input = s_dir / "in.ini";
    const std::filesystem::path saved = s_dir / "saved.ini";
    tvn_fuzz::WriteWholeFile(input, data, size);
    PcConfig loaded = LoadConfig(input, s_dir);
    if (!SaveConfig(saved, loaded)) return 0;
    if (!(LoadConfig(saved, s_dir) == loaded)) tvn_fuzz::Fail("a saved settings record reads back changed");
    return 0;
}
