/*
 * Classifies the loaded game library: stock when its digest matches the supported-build record,
 * compatible when its file passes the record's probe, otherwise unknown.
 */
#include "app/build_adjustments.h"
#include "gamedata/game_data_status.h"
#include "guest/elf_loader.h"

GameBuildKind IdentifyGameBuild(const LoadedModule& game, const std::filesystem::path& library_path) {
    const SupportedBuild& build = SupportedBuildConfig();
    if (!build.stock_sha256.empty() && game.sha256 == build.stock_sha256) return GameBuildKind::Stock;
    if (IsCompatibleTvn_14_0_1So(library_path)) return GameBuildKind::Compatible;
    return GameBuildKind::Unknown;
}
