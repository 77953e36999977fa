// A release answer from outside: any text ends in a result, never stalls, and an offered
// update always points at a trusted https address.
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "gamedata/release_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view json(reinterpret_cast<const char*>(data), size);
    const ReleaseInfo info = ParseLatestReleaseJson(json, "1.0.0");
    if (info.ok == info.tag_name.empty()) tvn_fuzz::Fail("success and the tag disagree");
    if (!info.ok && info.error.empty()) tvn_fuzz::Fail("a failure without a message");
    if (info.update_available && !IsTrustedGithubUrl(info.asset_url)) tvn_fuzz::Fail("an untrusted download offered");
    return 0;
}
