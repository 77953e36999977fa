#include "gamedata/supported_build.h"

#include <optional>

namespace {

// The shipped record: empty until the supported build's values are supplied.
const SupportedBuild g_shipped_build{};

std::optional<SupportedBuild>& Override() {
    static std::optional<SupportedBuild> s_override;
    return s_override;
}

}  // namespace

const SupportedBuild& SupportedBuildConfig() { return Override() ? *Override() : g_shipped_build; }

void SetSupportedBuildConfig(const SupportedBuild& build) { Override() = build; }

void ResetSupportedBuildConfig() { Override().reset(); }
