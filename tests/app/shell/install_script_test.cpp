// The install script as a newcomer may first run it: as a user, on a machine without sudo,
// with the dependencies in place or not.
#include <gtest/gtest.h>

#include "demo_run.h"

namespace {

namespace fs = std::filesystem;

const char* const kScript = TVN_SOURCE_DIR "/scripts/install-deps.sh";
const char* const kAskForRoot = "install-deps.sh installs system packages: run it as root, or install sudo first\n";

void WriteTool(const fs::path& path, const std::string& body) {
    tvn_test::WriteFileText(path, "#!/bin/bash\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

tvn_test::ProgramResult RunScript(const fs::path& path, const fs::path& prefix) {
    const std::map<std::string, std::string> env = {{"PATH", path.string()}, {"TVN_DYNARMIC_PREFIX", prefix.string()}};
    return tvn_test::RunProgram({"/bin/bash", kScript}, env, false, 60);
}

TEST(InstallScript, AsAUserWithoutSudoItSaysHowToRunItAndStops) {
    tvn_test::TempDir tmp;
    // The search path holds only an `id` that answers a user's number: no sudo, no apt-get.
    WriteTool(tmp / "id", "echo 1000\n");
    const tvn_test::ProgramResult r = RunScript(tmp.path(), tmp / "prefix");
    EXPECT_NE(r.exit_code, 0) << tvn_test::Describe(r);
    EXPECT_EQ(r.output, kAskForRoot);
}

TEST(InstallScript, AUserWithoutSudoNeedsRootOnlyForWhatIsMissing) {
    struct Row {
        std::string not_installed;  // a package dpkg does not list as installed, or ""
        bool locale = true;         // the comma-decimal locale is there
        bool recipe = true;         // the prefix holds the recipe the script builds by
        bool asks_for_root;
    };
    const std::vector<Row> rows = {
        {"", true, true, false},
        {"locales", true, true, true},
        {"libgtk-3-dev", true, true, true},
        {"", false, true, true},
        {"", true, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.not_installed + (row.locale ? "" : " no locale") + (row.recipe ? "" : " old recipe"));
        tvn_test::TempDir tmp;
        const fs::path bin = tmp / "bin";
        // A user's number, the package database and the locales this machine would have; no sudo.
        WriteTool(bin / "id", "echo 1000\n");
        WriteTool(bin / "dpkg", "echo amd64\n");
        WriteTool(bin / "dpkg-query", "for p; do case $p in -* | '" + row.not_installed +
                                          "') ;; *) echo \"$p install ok installed\" ;; esac; done\n");
        WriteTool(bin / "locale", std::string("echo C\necho C.utf8\n") + (row.locale ? "echo de_DE.utf8\n" : ""));
        for (const char* tool : {"awk", "grep", "cat"}) fs::create_symlink(fs::path("/usr/bin") / tool, bin / tool);
        // The recipe as the script writes it, or an older one.
        fs::create_directories(tmp / "prefix");
        const std::string write_recipe = "eval \"$(grep -E '^(dynarmic_version|recipe)=' '" + std::string(kScript) +
                                         "')\"; echo \"$recipe" + (row.recipe ? "" : " (older)") + "\" >'" +
                                         (tmp / "prefix/tvn-recipe").string() + "'";
        ASSERT_EQ(tvn_test::RunProgram({"/bin/bash", "-c", write_recipe}, {}, false, 60).exit_code, 0);

        const tvn_test::ProgramResult r = RunScript(bin, tmp / "prefix");
        if (row.asks_for_root) {
            EXPECT_EQ(r.exit_code, 1) << tvn_test::Describe(r);
            EXPECT_EQ(r.output, kAskForRoot);
        } else {
            EXPECT_EQ(r.exit_code, 0) << tvn_test::Describe(r);
            EXPECT_EQ(r.output, "The packages, the locale and Dynarmic 6.7.0 in " + (tmp / "prefix").string() +
                                    " are in place\n");
        }
    }
}

}  // namespace
