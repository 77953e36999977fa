// The launcher's decisions, without a display: path detection, the status line, Play and the
// settings file, the actions' messages, the layout arithmetic and the layout check.
#include "app/launcher_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "settings/default_paths.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using tvn_test::TempDir;

// Every caller names a file inside folders that no test has made yet, so the tests rely on
// WriteFileText to create the missing folders along the way.
void Touch(const fs::path& path) { tvn_test::WriteFileText(path, "x"); }

// ---- Path detection ----

TEST(LauncherAutodetect, FindsTheDataFolderAndTheApkInTheirSearchOrder) {
    // Each row is one fresh tree of files and the two paths detection should fill in from it. The
    // two expected paths are given relative to the temporary folder.
    struct Row {
        std::vector<std::string> files;  // below the first root ("a/") or the second ("b/")
        std::string data;                // expected readonly_files_dir, relative; "" none
        std::string apk;                 // expected apk_path, relative; "" none
    };
    // The rows fix four rules. Only a name ending in exactly ".apk" counts, and it must be a file.
    // Within one root, run/downloads comes before downloads, then run, then the root itself. The
    // whole first root is searched before the second: b's run/downloads loses to a/x.apk. Within
    // one folder a.apk beats b.apk. For data, run/<package> is tried before <package>. A package
    // folder holding .depot directly is also taken, as the b row shows.
    const std::vector<Row> rows = {
        {{}, "", ""},
        // Only ".apk" written exactly so; a folder named like one is no file.
        {{"a/downloads/Game.APK", "a/downloads/game.apk"}, "", "a/downloads/game.apk"},
        {{"a/downloads/Game.APK", "a/downloads/dir.apk/x", "a/downloads/notes.apk.txt"}, "", ""},
        // run/downloads, downloads, run, the root; the first root before the second.
        {{"a/x.apk", "a/run/x.apk", "a/downloads/x.apk", "a/run/downloads/x.apk"}, "", "a/run/downloads/x.apk"},
        {{"a/x.apk", "a/run/x.apk"}, "", "a/run/x.apk"},
        {{"b/run/downloads/x.apk", "a/x.apk"}, "", "a/x.apk"},
        {{"a/downloads/b.apk", "a/downloads/a.apk"}, "", "a/downloads/a.apk"},
        // The package folder, its files folder given by NormalizeGameDataDir.
        {{"a/dar.iz.oruvo.re_ziv/files/.depot/x"}, "a/dar.iz.oruvo.re_ziv/files", ""},
        {{"a/dar.iz.oruvo.re_ziv/.depot/x", "a/run/dar.iz.oruvo.re_ziv/files/.depot/x"},
         "a/run/dar.iz.oruvo.re_ziv/files",
         ""},
        {{"a/dar.iz.oruvo.re_ziv/nothing", "b/dar.iz.oruvo.re_ziv/.depot/x"}, "b/dar.iz.oruvo.re_ziv", ""},
    };
    // Each row gets its own TempDir, so files from one row never satisfy the next.
    for (const Row& row : rows) {
        // Failures are labelled with the row's first file, or "(empty)" for the row with nothing
        // written.
        SCOPED_TRACE(row.files.empty() ? "(empty)" : row.files.front());
        TempDir tmp;
        for (const std::string& f : row.files) Touch(tmp / f);
        // The roots are made after the files because a row may write nothing under a root, and the
        // empty row writes nothing at all.
        fs::create_directories(tmp / "a");
        fs::create_directories(tmp / "b");
        PcConfig config;
        // The executable folder passed here is never created, so nothing can be found through it.
        AutodetectLauncherPaths(config, {tmp / "a", tmp / "b"}, tmp / "bin");
        // An expected "" means the field must stay empty. Any other value is compared as an
        // absolute path under the temporary folder.
        EXPECT_EQ(config.readonly_files_dir, row.data.empty() ? "" : (tmp / row.data).string());
        EXPECT_EQ(config.apk_path, row.apk.empty() ? "" : (tmp / row.apk).string());
    }
}

// Both targets exist in the folder, so any change to the config could only come from searching a
// path that was already set.
TEST(LauncherAutodetect, SetPathsAreNotSearchedFor) {
    TempDir tmp;
    Touch(tmp / "downloads/x.apk");
    Touch(tmp / "dar.iz.oruvo.re_ziv/files/.depot/x");
    PcConfig both;
    both.apk_path = "/set/game.apk";
    both.readonly_files_dir = "/set/files";
    const PcConfig before = both;
    AutodetectLauncherPaths(both, {tmp.path()}, tmp / "bin");
    EXPECT_EQ(both, before);

    // Setting the APK alone still lets the data folder be detected, so each field is decided on
    // its own.
    PcConfig apk_only;
    apk_only.apk_path = "/set/game.apk";
    AutodetectLauncherPaths(apk_only, {tmp.path()}, tmp / "bin");
    EXPECT_EQ(apk_only.apk_path, "/set/game.apk");
    EXPECT_EQ(apk_only.readonly_files_dir, (tmp / "dar.iz.oruvo.re_ziv/files").string());
}

// Here the link's target is not named .apk, yet the link is taken. The dangling link sorts before
// linked.apk (b before l), so it would have won if a link without a target counted.
TEST(LauncherAutodetect, AnApkReachedThroughALinkCounts) {
    TempDir tmp;
    Touch(tmp / "elsewhere/real.bin");
    fs::create_directories(tmp / "downloads");
    fs::create_symlink(tmp / "elsewhere/real.bin", tmp / "downloads/linked.apk");
    fs::create_symlink(tmp / "missing", tmp / "downloads/broken.apk");
    PcConfig config;
    AutodetectLauncherPaths(config, {tmp.path()}, tmp / "bin");
    EXPECT_EQ(config.apk_path, (tmp / "downloads/linked.apk").string());
}

// The current folder for the length of a test.
struct InFolder {
    // This member initialiser runs before the constructor body changes folder, so before holds the
    // caller's folder.
    fs::path before = fs::current_path();
    explicit InFolder(const fs::path& folder) { fs::current_path(folder); }
    // The destructor restores the saved folder even when an assertion ends the test early.
    ~InFolder() { fs::current_path(before); }
};

TEST(LauncherAutodetect, AFirstStartFindsTheGameFilesInTheCurrentFolder) {
    // Settings written on a first start hold the portable default data folder, where nothing is.
    TempDir tmp;
    Touch(tmp / "game/dar.iz.oruvo.re_ziv/files/.depot/x");
    Touch(tmp / "game/downloads/game.apk");
    // This is the test binary's real folder, so LoadConfig builds its defaults from it.
    const fs::path exe_dir = GetExecutableDir();
    const fs::path ini = tmp / "tvn_pc.ini";
    // The settings file does not exist yet, so this writes the defaults. LoadConfig then reads
    // back a data folder that is set but does not exist.
    ASSERT_TRUE(SaveDefaultConfigIfMissing(ini, LoadConfig(ini, exe_dir)));
    PcConfig config = LoadConfig(ini, exe_dir);
    ASSERT_FALSE(config.readonly_files_dir.empty());
    ASSERT_TRUE(IsUnfoundDefaultDataFolder(config, exe_dir));

    // A copy is taken so that the same loaded settings can be searched from two different current
    // folders.
    PcConfig elsewhere = config;
    {
        // The temporary folder holds the game files only one level down in game/, so a search
        // rooted here finds none of them.
        InFolder in(tmp.path());
        AutodetectLauncherPaths(elsewhere, LauncherSearchRoots(), exe_dir);
    }
    // The unfound default is cleared rather than kept, even though nothing replaced it.
    EXPECT_EQ(elsewhere.readonly_files_dir, "");  // the field shows its hint
    EXPECT_EQ(elsewhere.apk_path, "");
    // With both fields empty, both parts of the not-ready message appear, libraries first.
    const LauncherStatus status = DescribeLauncherStatus(elsewhere);
    EXPECT_EQ(status.text,
              "Not ready — game libraries missing (choose an APK, then click Extract libraries). data folder missing "
              "(choose dar.iz.oruvo.re_ziv).");

    {
        InFolder in(tmp / "game");
        // From game/, the current folder becomes a search root, and both the package's files
        // folder and downloads/game.apk are found.
        AutodetectLauncherPaths(config, LauncherSearchRoots(), exe_dir);
    }
    EXPECT_EQ(config.readonly_files_dir, (tmp / "game/dar.iz.oruvo.re_ziv/files").string());
    EXPECT_EQ(config.apk_path, (tmp / "game/downloads/game.apk").string());

    // A data folder the user chose stays, found or not.
    PcConfig chosen;
    chosen.readonly_files_dir = (tmp / "unplugged/files").string();
    EXPECT_FALSE(IsUnfoundDefaultDataFolder(chosen, exe_dir));
    // This InFolder lives until the end of the test, and the folder is restored when the test
    // returns.
    InFolder in(tmp / "game");
    AutodetectLauncherPaths(chosen, LauncherSearchRoots(), exe_dir);
    EXPECT_EQ(chosen.readonly_files_dir, (tmp / "unplugged/files").string());
}

// ---- Status ----

TEST(LauncherStatus, TheStatusTexts) {
    // Each row gives two flags, a cache build and the full text expected for them.
    struct Row {
        bool libs, depot;
        std::string cache_build;
        std::string text;
    };
    // The missing-part fragments end without or with a trailing space, so they concatenate into
    // the exact sentence.
    const std::string libs_missing = "game libraries missing (choose an APK, then click Extract libraries). ";
    const std::string data_missing = "data folder missing (choose dar.iz.oruvo.re_ziv).";
    const std::string gpu_unknown = "\nGPU pack: Adreno (ATC) · GUI assets: auto · build: unknown";
    // A row counts as ready only when both flags are true, as the check on s.ready below requires.
    // An empty cache build is shown as "unknown".
    const std::vector<Row> rows = {
        {true, true, "", "Ready to launch." + gpu_unknown},
        {true, true, "14.0.1", "Ready to launch.\nGPU pack: Adreno (ATC) · GUI assets: auto · build: 14.0.1"},
        {false, true, "", "Not ready — " + libs_missing + gpu_unknown},
        // Without a data folder there is no GPU pack to show.
        {true, false, "", "Not ready — " + data_missing},
        {false, false, "", "Not ready — " + libs_missing + data_missing},
    };
    for (const Row& row : rows) {
        GameDataStatus status;
        status.libs_ok = row.libs;
        status.depot_found = row.depot;
        status.profile.cache_build = row.cache_build;
        const LauncherStatus s = DescribeLauncherStatus(status);
        EXPECT_EQ(s.text, row.text);
        EXPECT_EQ(s.ready, row.libs && row.depot) << row.text;
    }
    // Only the tail is compared, so this checks how a 960 GUI tier is written and not the text for
    // the Dxt format.
    GameDataStatus tiered;
    tiered.depot_found = true;
    tiered.profile.gpu_format = DepotGpuFormat::Dxt;
    tiered.profile.gui_tier = DepotGuiTier::Tier960;
    EXPECT_THAT(DescribeLauncherStatus(tiered).text, testing::EndsWith(" · GUI assets: 960x640 · build: unknown"));
}

// The exact wording of both close-check lines is pinned.
TEST(LauncherSelfTests, TheCloseCheckLines) {
    EXPECT_STREQ(kCloseCheckPressLine, "[close] pressing the red X");
    EXPECT_STREQ(kCloseCheckFailedLine, "[close] app still running after red X: FAILED");
}

// ---- Play and the settings file ----

// Game data that is ready, or not, in a temporary folder.
struct GameFolders {
    // tmp is declared before ini because members are initialised in declaration order, and ini is
    // built from tmp.
    TempDir tmp;
    fs::path ini = tmp / "config/tvn_pc.ini";
    PcConfig config;

    // Data is ready when the three libraries exist in the bins folder. The .depot folder is always
    // made, so ready only changes the library check.
    explicit GameFolders(bool ready) {
        config.work_bins_dir = (tmp / "bins").string();
        config.userdata_dir = (tmp / "user").string();
        fs::create_directories(tmp / "data/files/.depot");
        if (ready) {
            for (const char* lib : {"libc++_shared.so", "libfmodex.so", "libTorvane.so"}) Touch(tmp / "bins" / lib);
        }
        // The APK is a one-byte file: enough for it to exist, not enough to extract from.
        Touch(tmp / "game.apk");
        // The settings file starts with a line only the user wrote, so any rewrite of the file is
        // visible.
        tvn_test::WriteFileText(ini, "# the user's own file\n");
    }
    LauncherChoices Choices() const {
        LauncherChoices c;
        // The data folder is given as the package folder, and Play turns it into its files
        // subfolder.
        c.data_folder = (tmp / "data").string();  // the package folder: Play normalises it
        // The "x/../" step is removed without x existing, since game.apk is expected as the stored
        // path.
        c.apk = (tmp / "x/../game.apk").string();
        c.mode = WindowMode::Borderless;
        c.quality = QualityPreset::Medium;
        c.vsync = false;
        c.verbose = true;
        return c;
    }
};

TEST(LauncherPlay, UnreadyDataKeepsTheLauncherOpenAndTheSettingsFileUntouched) {
    GameFolders folders(false);
    const PlayOutcome outcome = PressPlay(folders.config, folders.Choices(), folders.ini);
    EXPECT_FALSE(outcome.start);
    EXPECT_EQ(outcome.alert,
              (LauncherAlert{"Not ready", "Set the APK and data folder first (then Extract libraries)."}));
    EXPECT_EQ(tvn_test::ReadFileText(folders.ini), "# the user's own file\n");
    // The edits stay in the launcher's copy.
    EXPECT_EQ(folders.config.window_mode, WindowMode::Borderless);
    EXPECT_EQ(folders.config.readonly_files_dir, (folders.tmp / "data/files").string());
}

TEST(LauncherPlay, AnEmptyDataFolderIsNoDataEvenWhereTheCurrentFolderHoldsSome) {
    GameFolders folders(true);
    LauncherChoices choices = folders.Choices();
    choices.data_folder.clear();  // the field left with its hint
    InFolder in(folders.tmp / "data/files");  // a ".depot" right here
    // This config was never given a data folder, so it already reports not ready before Play is
    // pressed.
    EXPECT_FALSE(CheckGameDataStatus(folders.config).Ready());
    const PlayOutcome outcome = PressPlay(folders.config, choices, folders.ini);
    EXPECT_FALSE(outcome.start);
    ASSERT_TRUE(outcome.alert);
    EXPECT_EQ(outcome.alert->title, "Not ready");
    EXPECT_EQ(tvn_test::ReadFileText(folders.ini), "# the user's own file\n");
}

TEST(LauncherPlay, ReadyDataSavesTheChoicesAndStarts) {
    GameFolders folders(true);
    const PlayOutcome outcome = PressPlay(folders.config, folders.Choices(), folders.ini);
    ASSERT_TRUE(outcome.start);
    EXPECT_FALSE(outcome.alert);
    EXPECT_EQ(folders.config.readonly_files_dir, (folders.tmp / "data/files").string());
    EXPECT_EQ(folders.config.apk_path, (folders.tmp / "game.apk").string());
    // Borderless mode sets borderless and clears fullscreen. Medium quality leaves
    // high_quality_preset false.
    EXPECT_TRUE(folders.config.borderless);
    EXPECT_FALSE(folders.config.fullscreen);
    EXPECT_FALSE(folders.config.high_quality_preset);

    // The executable folder given does not exist, so every value read back must come from the
    // saved file itself.
    const PcConfig saved = LoadConfig(folders.ini, folders.tmp / "nowhere");
    EXPECT_EQ(saved.window_mode, WindowMode::Borderless);
    EXPECT_EQ(saved.quality_preset, QualityPreset::Medium);
    EXPECT_FALSE(saved.vsync);
    EXPECT_TRUE(saved.verbose_logs);
    EXPECT_EQ(saved.readonly_files_dir, folders.config.readonly_files_dir);
    EXPECT_EQ(saved.apk_path, folders.config.apk_path);
    // The whole reloaded config must equal the launcher's copy, not only the fields checked above.
    EXPECT_EQ(saved, folders.config);
}

TEST(LauncherPlay, AFailedSaveIsReportedAndTheGameStartsAllTheSame) {
    GameFolders folders(true);
    // Saving must fail because the file's parent is an ordinary file, so no folder can be made
    // there.
    const fs::path blocked = folders.tmp / "a_file/tvn_pc.ini";  // its folder is a file
    Touch(folders.tmp / "a_file");
    testing::internal::CaptureStderr();
    const PlayOutcome outcome = PressPlay(folders.config, folders.Choices(), blocked);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(outcome.start);
    EXPECT_FALSE(outcome.alert);
    // The save failure is written only to stderr, and Play still reports start with no alert.
    EXPECT_THAT(err, testing::HasSubstr("[TVN] Warning: could not save settings to " + blocked.string() + "\n"));
}

TEST(LauncherPlay, PathsTheSettingsFileCannotHoldAreRefused) {
    struct Row {
        std::string data_suffix;  // appended to the data folder's text
        std::string apk;          // the APK field's text
        std::string title;
    };
    GameFolders folders(true);
    // Each row is refused: a trailing " #old", a leading space, a newline inside the name, and "
    // ;x" after the data folder. The title names the field at fault.
    const std::vector<Row> rows = {
        {"", (folders.tmp / "game.apk").string() + " #old", "APK (arm64-v8a)"},
        {"", " " + (folders.tmp / "game.apk").string(), "APK (arm64-v8a)"},
        {"", (folders.tmp / "a\nb.apk").string(), "APK (arm64-v8a)"},
        {" ;x", (folders.tmp / "game.apk").string(), "Data folder"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.apk + row.data_suffix);
        LauncherChoices choices = folders.Choices();
        choices.data_folder += row.data_suffix;
        choices.apk = row.apk;
        // The same GameFolders is reused for every row, so the settings file staying untouched
        // holds after each refusal in turn.
        const PlayOutcome outcome = PressPlay(folders.config, choices, folders.ini);
        EXPECT_FALSE(outcome.start);
        ASSERT_TRUE(outcome.alert);
        EXPECT_EQ(outcome.alert->title, row.title);
        EXPECT_THAT(outcome.alert->message, testing::HasSubstr("cannot be kept in the settings file"));
        EXPECT_EQ(tvn_test::ReadFileText(folders.ini), "# the user's own file\n");
    }
}

// ---- Actions ----

TEST(LauncherActions, ChosenPathsAreCheckedBeforeTheyAreTaken) {
    TempDir tmp;
    // "odd #name" has a valid .depot, so it is refused only for its name.
    fs::create_directories(tmp / "pkg/files/.depot");
    fs::create_directories(tmp / "odd #name/files/.depot");
    fs::create_directories(tmp / "empty");
    PcConfig config;
    EXPECT_FALSE(ChooseDataFolder(config, tmp / "pkg").alert);
    EXPECT_EQ(config.readonly_files_dir, (tmp / "pkg/files").string());

    // A chosen folder without .depot is refused before any settings change.
    const LauncherOutcome missing = ChooseDataFolder(config, tmp / "empty");
    ASSERT_TRUE(missing.alert);
    EXPECT_EQ(missing.alert->title, "Data folder");
    EXPECT_THAT(missing.alert->message, testing::HasSubstr("does not contain a .depot subfolder"));
    const LauncherOutcome odd = ChooseDataFolder(config, tmp / "odd #name");
    ASSERT_TRUE(odd.alert);
    EXPECT_THAT(odd.alert->message, testing::HasSubstr("cannot be kept in the settings file"));
    // Neither refusal replaced the folder chosen first.
    EXPECT_EQ(config.readonly_files_dir, (tmp / "pkg/files").string());

    // game.apk was never created here, so ChooseApk accepts a path without requiring the file to
    // exist. A trailing space is refused.
    EXPECT_FALSE(ChooseApk(config, tmp / "game.apk").alert);
    EXPECT_EQ(config.apk_path, (tmp / "game.apk").string());
    EXPECT_TRUE(ChooseApk(config, tmp / "game.apk ").alert);
    EXPECT_EQ(config.apk_path, (tmp / "game.apk").string());
}

TEST(LauncherActions, MessagesAndStatusRefreshOfTheGameDataButtons) {
    TempDir tmp;
    PcConfig config;
    config.work_bins_dir = (tmp / "bins").string();
    config.userdata_dir = (tmp / "user").string();

    // With no APK given nothing happened, so the status line is not refreshed.
    const LauncherOutcome no_apk = ExtractLibraries(config, "");
    EXPECT_EQ(no_apk.alert, (LauncherAlert{"Extract libraries", "Choose your Torvane APK (arm64-v8a) first."}));
    EXPECT_FALSE(no_apk.refresh_status);

    Touch(tmp / "not_a_zip.apk");
    // A failed extraction still asks for a refresh, as does the failed import below.
    const LauncherOutcome bad_apk = ExtractLibraries(config, (tmp / "not_a_zip.apk").string());
    ASSERT_TRUE(bad_apk.alert);
    EXPECT_EQ(bad_apk.alert->title, "Extraction failed");
    EXPECT_FALSE(bad_apk.alert->message.empty());
    EXPECT_TRUE(bad_apk.refresh_status);

    const LauncherOutcome import = ImportSaves(config, {tmp / "missing.dat"});
    ASSERT_TRUE(import.alert);
    EXPECT_EQ(import.alert->title, "Import failed");
    EXPECT_TRUE(import.refresh_status);

    // This single file is enough for the export to produce an archive.
    tvn_test::WriteFileText(tmp / "user/doc/character.2.dat", "save");
    const LauncherOutcome exported = ExportSaves(config, tmp / "tvn-save.zip");
    ASSERT_TRUE(exported.alert);
    EXPECT_EQ(exported.alert->title, "Export complete") << exported.alert->message;
    // Exporting changes nothing the status shows, so no refresh is asked for.
    EXPECT_FALSE(exported.refresh_status);
    EXPECT_TRUE(fs::is_regular_file(tmp / "tvn-save.zip"));

    config.userdata_dir = (tmp / "fresh/user").string();
    // PrepareSavesFolder creates the doc folder under a user folder that did not exist, and
    // returns its path.
    EXPECT_EQ(PrepareSavesFolder(config), tmp / "fresh/user/doc");
    EXPECT_TRUE(fs::is_directory(tmp / "fresh/user/doc"));
}

TEST(LauncherActions, ExtractLibrariesTakesTheApkTheFieldShows) {
    // Before the field is typed into, apk_path holds another file: the one the settings file
    // named, the one last browsed to, or the one Play last took from the field.
    enum class Before { Stored, Browsed, Played };
    // Each row has a starting apk_path set one of three ways, the field text typed afterwards, and
    // the expected outcome.
    struct Row {
        Before before;
        std::string earlier;  // that other file
        std::string typed;    // then the field's text, relative to the folder
        std::string title;
        std::string message;  // a part of the message
        std::string apk_path;
    };
    // In the rows, a good field beats a broken earlier file, and a bad field beats a good earlier
    // file. Relative parts such as "x/..", "gone/.." and "./" are removed before the path is named
    // or stored.
    const std::vector<Row> rows = {
        {Before::Stored, "broken.apk", "game.apk", "Extraction complete", "Extracted 3 ARM64 libraries", "game.apk"},
        {Before::Browsed, "broken.apk", "x/../game.apk", "Extraction complete", "Extracted 3 ARM64 libraries",
         "game.apk"},
        {Before::Browsed, "game.apk", "gone/../missing.apk", "Extraction failed", "APK file not found: ",
         "missing.apk"},
        {Before::Played, "broken.apk", "./game.apk", "Extraction complete", "Extracted 3 ARM64 libraries",
         "game.apk"},
        {Before::Played, "game.apk", "broken.apk", "Extraction failed", "File is too small", "broken.apk"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed);
        // The folders are not ready, so Play in the Played rows refuses to start but still records
        // the field's APK.
        GameFolders folders(false);
        const fs::path& tmp = folders.tmp.path();
        // A copy of the demo APK is the one good archive. The three libraries extracted from it
        // are what the message counts.
        fs::copy_file(fs::path(TVN_DEMO_DIR) / "demo.apk", tmp / "game.apk", fs::copy_options::overwrite_existing);
        Touch(tmp / "broken.apk");
        PcConfig& config = folders.config;
        LauncherChoices choices = folders.Choices();
        choices.apk = (tmp / row.earlier).string();
        switch (row.before) {
            case Before::Stored: config.apk_path = choices.apk; break;
            case Before::Browsed: ASSERT_FALSE(ChooseApk(config, choices.apk).alert); break;
            case Before::Played: ASSERT_FALSE(PressPlay(config, choices, folders.ini).start); break;
        }
        // All three ways leave the earlier file in apk_path, so the typed text is the only
        // difference.
        ASSERT_EQ(config.apk_path, (tmp / row.earlier).string());

        choices.apk = (tmp / row.typed).string();
        const LauncherOutcome outcome = ExtractLibraries(config, choices.apk);
        ASSERT_TRUE(outcome.alert);
        EXPECT_EQ(outcome.alert->title, row.title);
        const std::string apk = (tmp / row.apk_path).string();
        EXPECT_THAT(outcome.alert->message, testing::HasSubstr(row.message));
        EXPECT_THAT(outcome.alert->message, testing::EndsWith(apk));  // named once, at the end
        // find returns the first match, so equality with the end position proves the path appears
        // only once.
        EXPECT_EQ(outcome.alert->message.find(apk), outcome.alert->message.size() - apk.size());
        // The typed path is stored even when extraction fails, as in the missing.apk and
        // broken.apk rows.
        EXPECT_EQ(config.apk_path, apk);
        const bool extracted = row.title == "Extraction complete";
        EXPECT_EQ(fs::exists(tmp / "bins/libTorvane.so"), extracted);
        if (!extracted) continue;
        // Play then starts with what was extracted from, and keeps it in the settings file.
        EXPECT_TRUE(PressPlay(config, choices, folders.ini).start);
        EXPECT_EQ(LoadConfig(folders.ini, tmp / "nowhere").apk_path, apk);
    }
}

TEST(LauncherRefusals, ScreenshotOptionsAreRefusedWithOneLine) {
    LauncherOptions options;
    testing::internal::CaptureStderr();
    // With no screenshot option set, nothing is refused and nothing is printed. The capture below
    // therefore holds only the one line.
    EXPECT_FALSE(RefuseLauncherScreenshots(options));
    options.update_popup_screenshot = "/tmp/popup.png";
    EXPECT_TRUE(RefuseLauncherScreenshots(options));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[TVN] Screenshot automation is not available on Linux.\n");
}

// ---- Layout ----

TEST(LauncherLayout, TextHeightsAreWholeLinesWithinTheLimit) {
    // The rows fit this rule: take the larger of the measured height and one line, then round up.
    // When lines is above 0, cap the result at lines times the rounded-up line height. For
    // example, 64 with 15.2 and 3 lines gives 3 x 16 = 48, and 0 with 15.1 gives 16.
    struct Row {
        double measured, line;
        int32_t lines;
        double expected;
    };
    for (const Row& r :
         std::vector<Row>{{30.2, 15.1, 0, 31}, {0, 15.1, 2, 16}, {64, 15.2, 3, 48}, {40, 16, 3, 40}, {10, 16, 0, 16}}) {
        EXPECT_EQ(ClampTextHeight(r.measured, r.line, r.lines), r.expected) << r.measured << " " << r.lines;
    }
}

TEST(LauncherLayout, PositionsFollowTheMeasuredHeights) {
    // The first result fits a top edge of 24 plus the first height: 24 + 27 = 51. The measured
    // layout below fits the same way, with the subtitle frame at y 49 = 24 + 25.
    const LauncherLayout l = ComputeLauncherLayout(27, 30, 16);
    EXPECT_EQ(l.subtitle_y, 51);
    EXPECT_EQ(l.status_y, 93);
    EXPECT_EQ(l.status_height, 54);  // ceil(13 x 1.35) x 3
    EXPECT_EQ(l.game_y, 161);
    EXPECT_EQ(l.game_height, 158);
    EXPECT_EQ(l.display_y, 331);
    EXPECT_EQ(l.display_height, 67);
    EXPECT_EQ(l.button_y, 416);
    EXPECT_EQ(l.content_height, 468);

    // Labels take their measured heights; everything fits its container without overlaps.
    const LauncherTextMeasure measure = [](const std::string& text, LauncherFont font, double, int32_t lines) {
        // Texts over 90 bytes measure 30, others 14. Each line is the font's size plus 3, so every
        // label goes through the same clamp as real text.
        return ClampTextHeight(text.size() > 90 ? 30 : 14, LauncherFontOf(font).size + 3, lines);
    };
    const LauncherLayout measured = MeasureLauncherLayout(measure, 16);
    EXPECT_EQ(measured.title_height, 25);
    EXPECT_EQ(measured.subtitle_height, 30);
    // The first container is the whole content area and the other two are the panes, indexed by
    // each control's pane value.
    std::vector<LayoutContainer> containers = {
        {kLauncherContentWidth, measured.content_height, {}}, {730, 142, {}}, {730, 51, {}}};
    for (const LauncherControl& c : LauncherControls(measured, measure)) {
        // The cast relies on the pane values being 0, 1 and 2, in the order of the containers
        // above.
        containers[static_cast<int>(c.pane)].controls.push_back({"Control", c.frame, c.text});
    }
    EXPECT_EQ(containers[0].controls.size(), 7u);
    EXPECT_EQ(containers[1].controls.size(), 12u);
    EXPECT_EQ(containers[2].controls.size(), 7u);
    // The second control in the content area sits at y 49, directly below the 25-high title.
    EXPECT_EQ(containers[0].controls[1].frame, (LauncherRect{24, 49, 732, 30}));
    std::string report;
    EXPECT_EQ(CheckLauncherLayout(containers, report), 0) << report;
}

// The rows show half a pixel of tolerance at each edge. -0.5 and a right edge of 100 pass, while
// 100.6 and -0.6 fail. An area shared by only one pixel is an overlap, and edges that merely touch
// are not.
TEST(LauncherLayout, TheCheckCountsEachProblemOnce) {
    struct Row {
        std::vector<LauncherRect> frames;  // in a 100 x 50 container
        int32_t problems;
        std::vector<std::string> lines;
    };
    const std::vector<Row> rows = {
        {{{0, 0, 50, 50}, {50, 0, 50, 50}}, 0, {}},                              // touching edges are no overlap
        {{{0, 0, 50, 50}, {49, 49, 10, 1}}, 1, {"[layout] OVERLAP: A vs B\n"}},  // one shared pixel
        {{{0, 0, 0.5, 10}}, 1, {"[layout] ZERO-SIZE control\n"}},
        {{{-0.5, -0.5, 100.5, 50.5}}, 0, {}},
        {{{60, 0, 40.6, 10}}, 1, {"[layout] OUT OF BOUNDS: control extends past its container\n"}},
        {{{0, -0.6, 10, 10}}, 1, {"[layout] OUT OF BOUNDS: control extends past its container\n"}},
        {{{0, 0, 30, 30}, {10, 10, 30, 30}, {20, 20, 30, 30}},
         3,
         {"[layout] OVERLAP: A vs B\n", "[layout] OVERLAP: A vs C\n", "[layout] OVERLAP: B vs C\n"}},
    };
    for (const Row& row : rows) {
        LayoutContainer container{100, 50, {}};
        // Controls are named A, B, C in frame order, which is how the expected overlap lines name
        // them.
        char name = 'A';
        for (const LauncherRect& f : row.frames) container.controls.push_back({std::string(1, name++), f, ""});
        std::string report;
        EXPECT_EQ(CheckLauncherLayout({container}, report), row.problems) << report;
        for (const std::string& line : row.lines) EXPECT_THAT(report, testing::HasSubstr(line));
    }
}

TEST(LauncherLayout, ReportLinesAndLongLabels) {
    // Forty characters is the longest label kept whole.
    const std::string forty = "Open the game's data pack download page!";  // 40 characters
    ASSERT_EQ(forty.size(), 40u);
    EXPECT_EQ(LayoutLabel(forty), forty);
    EXPECT_EQ(LayoutLabel(forty + "?"), forty + "…");
    // The limit counts characters, not bytes. Forty three-byte euro signs are kept, and a 41st
    // character is replaced by the ellipsis.
    const std::string wide = "€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€";  // 40 three-byte characters
    EXPECT_EQ(LayoutLabel(wide), wide);
    EXPECT_EQ(LayoutLabel(wide + "x"), wide + "…");

    LayoutContainer container{780, 468, {{"GtkButton", {534, 416, 120, 32}, forty + " and more"}}};
    std::string report;
    EXPECT_EQ(CheckLauncherLayout({container}, report), 0);
    // A check with no problems still lists each container and control. The type is padded, the
    // frame printed, and the long label cut to 40 characters plus the ellipsis.
    EXPECT_EQ(report,
              "[layout] container 780x468 (1 controls)\n"
              "[layout]   GtkButton      ( 534, 416  120x32 ) " +
                  forty + "…\n");
}

TEST(LauncherSnapshot, PremultipliedPixelsBecomeStraightRgba) {
    // Native-endian ARGB words; the second row starts after a padded stride.
    const uint32_t pixels[] = {0xFF102030, 0x80400000, 0x00000000, 0xDEADBEEF, 0xFFFFFFFF, 0x80008000, 0, 0};
    // The stride is 16 bytes, four words, for a width of 2. The third and fourth words are padding
    // and are skipped. 0x80400000 has alpha 0x80 and red 0x40; 0x40 x 255 / 0x80 = 127.5, which
    // comes out as 0x80, giving 80 00 00 80.
    const std::vector<uint8_t> rgba = PremultipliedArgbToRgba(reinterpret_cast<const uint8_t*>(pixels), 2, 2, 16);
    EXPECT_EQ(rgba, (std::vector<uint8_t>{0x10, 0x20, 0x30, 0xFF, 0x80, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
                                          0xFF, 0x00, 0x80}));
}

}  // namespace
