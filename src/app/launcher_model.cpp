/*
 * Holds the launcher's decisions as plain functions over PcConfig and measured sizes, so they run
 * without a window. MeasureLauncherLayout measures the title and subtitle and stacks the sections
 * below them, and LauncherControls turns fixed rows into framed controls, measuring each label.
 * CheckLauncherLayout then reports the sizes, bounds and overlaps of what a window built.
 * AutodetectLauncherPaths fills empty paths from search roots, and each button function edits
 * config and returns an optional alert plus whether to rebuild the status line. PressPlay copies
 * the window's choices into config, refuses unstorable or unready data, and saves the settings
 * before starting.
 */
#include "app/launcher_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "gamedata/apk_extract.h"
#include "gamedata/depot_profile.h"
#include "gamedata/saves.h"
#include "settings/default_paths.h"

namespace fs = std::filesystem;

const char* const kLauncherModeNames[3] = {"Windowed", "Borderless", "Fullscreen"};
const char* const kLauncherQualityNames[4] = {"Low", "Medium", "High", "Ultra"};
const char* const kLauncherWindowTitle = "Torvane — Linux Launcher";
const char* const kLauncherNoDisplayLine = "[TVN] Launcher unavailable: no display\n";
// Automated checks match these lines as they stand.
const char* const kCloseCheckPressLine = "[close] pressing the red X";
const char* const kCloseCheckFailedLine = "[close] app still running after red X: FAILED";
const char* const kGameFilesTitle = "Game files you need";
const char* const kGameFilesText =
    "The port ships without game files. Download both in your browser:\n\n"
    "• APK (arm64-v8a) — the game's ARM64 libraries. Pick it with “APK (arm64-v8a)” → Browse…, then click "
    "Extract libraries.\n"
    "• Data pack — the dar.iz.oruvo.re_ziv asset folder (Adreno, ~4.7 GB). Unzip it, then pick its files folder "
    "with “Data folder” → Browse….";

namespace {

constexpr const char* kDataFolderName = "dar.iz.oruvo.re_ziv";
constexpr const char* kTitleText = "Torvane (Linux)";
constexpr const char* kSubtitleText =
    "A native Linux port powered by Dynarmic + OpenGL ES (EGL). You supply your own ARM64 Torvane APK and "
    "dar.iz.oruvo.re_ziv data folder.";

// ---- Layout ----

struct ControlRow {
    // One control as literal data, copied by MakeControl. Label rows give height 0 because their
    // height is measured when the control is built.
    LauncherPane pane;
    LauncherWidget widget;
    double x, y, width, height;  // labels: height measured
    const char* text;
    LauncherFont font;
    int32_t lines;
    bool secondary;
    LauncherAction action;
    LauncherField field;
    LauncherPane inner = LauncherPane::Window;  // a section: the pane it holds
};

using P = LauncherPane;
using W = LauncherWidget;
using F = LauncherFont;
using A = LauncherAction;
using D = LauncherField;

// The section rows, positioned inside their section; the window's own rows depend on the layout.
constexpr ControlRow kGameDataRows[] = {
    {P::GameData, W::Label, 12, 8, 120, 0, "Data folder", F::Body, 1, false, A::None, D::None},
    {P::GameData, W::PathField, 140, 4, 468, 24, "…/dar.iz.oruvo.re_ziv", F::Path, 0, false, A::None, D::DataFolder},
    {P::GameData, W::SectionButton, 616, 4, 96, 24, "Browse…", F::Body, 0, false, A::BrowseData, D::None},
    {P::GameData, W::Label, 12, 40, 120, 0, "APK (arm64-v8a)", F::Body, 1, false, A::None, D::None},
    {P::GameData, W::PathField, 140, 36, 468, 24, "…/Torvane.apk", F::Path, 0, false, A::None, D::Apk},
    {P::GameData, W::SectionButton, 616, 36, 96, 24, "Browse…", F::Body, 0, false, A::BrowseApk, D::None},
    {P::GameData, W::SectionButton, 12, 70, 150, 28, "Extract libraries", F::Body, 0, false, A::ExtractLibs, D::None},
    {P::GameData, W::SectionButton, 170, 70, 118, 28, "Import save…", F::Body, 0, false, A::ImportSave, D::None},
    {P::GameData, W::SectionButton, 296, 70, 118, 28, "Export save…", F::Body, 0, false, A::ExportSave, D::None},
    {P::GameData, W::SectionButton, 422, 70, 160, 28, "Open saves folder", F::Body, 0, false, A::OpenSaves, D::None},
    {P::GameData, W::SectionButton, 12, 108, 150, 28, "Get game files…", F::Body, 0, false, A::ShowGameFileLinks,
     D::None},
    {P::GameData, W::Label, 170, 115, 550, 0, "Opens the APK + data pack download pages in your browser", F::Note, 1,
     true, A::None, D::None},
};

constexpr ControlRow kDisplayRows[] = {
    {P::Display, W::ModeChoice, 104, 4, 118, 24, "", F::Body, 0, false, A::None, D::Mode},
    {P::Display, W::Label, 12, 8, 88, 0, "Window mode", F::Body, 1, false, A::None, D::None},
    {P::Display, W::QualityChoice, 282, 4, 104, 24, "", F::Body, 0, false, A::None, D::Quality},
    {P::Display, W::Label, 232, 8, 48, 0, "Quality", F::Body, 1, false, A::None, D::None},
    {P::Display, W::CheckBox, 398, 4, 84, 24, "V-Sync", F::Body, 0, false, A::None, D::Vsync},
    {P::Display, W::CheckBox, 486, 4, 130, 24, "Verbose logs", F::Body, 0, false, A::None, D::Verbose},
    {P::Display, W::Label, 12, 36, 708, 0, "F10 cycles window mode · F11 toggles fullscreen · Esc pauses", F::Note, 1,
     true, A::None, D::None},
};

// The height of each section's contents, to which ComputeLauncherLayout adds box_chrome. The
// lowest rows sit near these values: the Game data note starts at 115 and the Display note at 36.
constexpr double kGameDataInnerHeight = 142;
constexpr double kDisplayInnerHeight = 51;

// Copies the row field by field. Only labels are measured, at their own width and line limit, so
// buttons, fields and sections keep their literal heights.
LauncherControl MakeControl(const ControlRow& row, const LauncherTextMeasure& measure) {
    LauncherControl c;
    c.pane = row.pane;
    c.widget = row.widget;
    c.frame = {row.x, row.y, row.width, row.height};
    c.text = row.text;
    c.font = row.font;
    c.lines = row.lines;
    c.secondary = row.secondary;
    c.action = row.action;
    c.field = row.field;
    c.inner = row.inner;
    if (row.widget == W::Label) c.frame.height = measure(c.text, c.font, c.frame.width, c.lines);
    return c;
}

// ---- Layout check ----

bool Intersects(const LauncherRect& a, const LauncherRect& b) {
    // Overlap on both axes with strict comparison: rectangles that only share an edge, such as x 0
    // width 10 and another at x 10, do not intersect.
    return std::min(a.x + a.width, b.x + b.width) > std::max(a.x, b.x) &&
           std::min(a.y + a.height, b.y + b.height) > std::max(a.y, b.y);
}

std::string Format(const char* format, auto... args) {
    // A null buffer makes snprintf return the length needed without writing; the string is sized
    // to it, and since snprintf's size counts the trailing zero, size + 1 lets all size characters
    // be written. A negative length from a format error gives an empty string.
    const int size = std::snprintf(nullptr, 0, format, args...);
    std::string text(static_cast<size_t>(std::max(size, 0)), '\0');
    std::snprintf(text.data(), text.size() + 1, format, args...);
    return text;
}

// ---- Paths ----

bool IsRegularFile(const fs::path& path) {
    std::error_code ec;
    // The error_code overload keeps a missing or unreadable path from throwing; such a path then
    // reads as not a regular file.
    return fs::is_regular_file(fs::status(path, ec));
}

// The first regular ".apk" file of the folder by name; empty when none or unreadable.
fs::path FirstApkIn(const fs::path& folder) {
    std::error_code ec;
    std::vector<fs::path> names;
    // Iteration stops at the first error and keeps what it gathered. The extension comparison is
    // case-sensitive, so "x.APK" is not picked.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".apk") names.push_back(it->path());
    }
    // Sorting makes the pick independent of directory order: a.apk wins over b.apk.
    std::sort(names.begin(), names.end());
    for (const fs::path& name : names) {
        // Only regular files count, so a folder named x.apk is passed over.
        if (IsRegularFile(name)) return name;
    }
    return {};
}

// Lexical only, with no disk access: "a/./b/../c" becomes "a/c", and an empty text stays empty.
std::string Normal(const std::string& text) { return fs::path(text).lexically_normal().string(); }

// The settings file keeps a path only when it reads back unchanged.
std::optional<LauncherAlert> RefuseUnstorablePath(const std::string& title, const std::string& path) {
    // An empty path is let through without the check; ConfigTextReadsBack decides for everything
    // else.
    if (path.empty() || ConfigTextReadsBack(path)) return std::nullopt;
    return LauncherAlert{title,
                         "This path cannot be kept in the settings file (it has leading or trailing white space, "
                         "a line break, or \" #\" / \" ;\" inside): " +
                             path + "\nRename or move it, then choose it again."};
}

// Every alert outcome goes through here; refresh tells the caller whether to rebuild the status
// line afterwards.
LauncherOutcome AlertOutcome(std::string title, std::string message, bool refresh) {
    return {LauncherAlert{std::move(title), std::move(message)}, refresh};
}

}  // namespace

LauncherFontSpec LauncherFontOf(LauncherFont font) {
    // Body breaks out of the switch, as would any value outside the listed cases, and both get the
    // 12-pixel regular default.
    switch (font) {
        case LauncherFont::Title: return {22, 700, false};
        case LauncherFont::Status: return {kLauncherStatusPointSize, 400, false};
        case LauncherFont::Note: return {11, 400, false};
        case LauncherFont::Section: return {11, 600, false};
        case LauncherFont::Path: return {11, 400, true};
        case LauncherFont::Body: break;
    }
    return {12, 400, false};
}

double ClampTextHeight(double measured, double line_height, int32_t lines) {
    const double line = std::ceil(line_height);
    double height = std::max(std::ceil(measured), line);
    if (lines > 0) height = std::min(height, lines * line);
    return height;
}

LauncherLayout ComputeLauncherLayout(double title_height, double subtitle_height, double box_chrome) {
    LauncherLayout l;
    l.title_height = title_height;
    // Each block starts below the previous one plus a fixed gap. With title 30, subtitle 34 and
    // chrome 20: subtitle_y 54, status_y 100, game_y 168, display_y 342, button_y 431,
    // content_height 483.
    l.subtitle_y = title_height + 24;
    l.subtitle_height = subtitle_height;
    l.status_y = l.subtitle_y + subtitle_height + 12;
    // Three status lines, each ceil(13 × 1.35) = 18 pixels, so 54.
    l.status_height = std::ceil(kLauncherStatusPointSize * 1.35) * 3;
    l.game_y = l.status_y + l.status_height + 14;
    l.game_height = box_chrome + kGameDataInnerHeight;
    l.display_y = l.game_y + l.game_height + 12;
    l.display_height = box_chrome + kDisplayInnerHeight;
    l.button_y = l.display_y + l.display_height + 18;
    // Leaves room for the 32-pixel buttons below button_y plus a 20-pixel margin.
    l.content_height = l.button_y + 52;
    return l;
}

LauncherLayout MeasureLauncherLayout(const LauncherTextMeasure& measure, double box_chrome) {
    // Title limited to one line and subtitle to two, at the shared text width; their rows in
    // LauncherControls use the same limits, so measured and placed heights agree.
    return ComputeLauncherLayout(measure(kTitleText, F::Title, kLauncherTextWidth, 1),
                                 measure(kSubtitleText, F::Body, kLauncherTextWidth, 2), box_chrome);
}

std::vector<LauncherControl> LauncherControls(const LauncherLayout& l, const LauncherTextMeasure& measure) {
    // Built on each call because these rows depend on the layout. The last field of a section row
    // names the pane it holds.
    const ControlRow head[] = {
        {P::Window, W::Label, 24, 18, kLauncherTextWidth, 0, kTitleText, F::Title, 1, false, A::None, D::None},
        {P::Window, W::Label, 24, l.subtitle_y, kLauncherTextWidth, 0, kSubtitleText, F::Body, 2, true, A::None,
         D::None},
        {P::Window, W::Status, 24, l.status_y, kLauncherTextWidth, l.status_height, "Checking game data…", F::Status, 3,
         false, A::None, D::Status},
        {P::Window, W::Section, 24, l.game_y, kLauncherTextWidth, l.game_height, "Game data", F::Section, 0, false,
         A::None, D::None, P::GameData},
        {P::Window, W::Section, 24, l.display_y, kLauncherTextWidth, l.display_height, "Display & graphics", F::Section,
         0, false, A::None, D::None, P::Display},
        {P::Window, W::Button, 666, l.button_y, 90, 32, "Quit", F::Body, 0, false, A::Quit, D::None},
        {P::Window, W::Button, 534, l.button_y, 120, 32, "Play", F::Body, 0, false, A::Play, D::None},
    };
    std::vector<LauncherControl> controls;
    using Rows = std::span<const ControlRow>;
    // Window rows come first, which includes both sections, and then each section's contents, so
    // every container precedes what it holds.
    for (Rows rows : {Rows(head), Rows(kGameDataRows), Rows(kDisplayRows)}) {
        // The measure function runs once for each label row.
        for (const ControlRow& row : rows) controls.push_back(MakeControl(row, measure));
    }
    return controls;
}

std::string LayoutLabel(std::string_view text) {
    constexpr size_t kMaxCharacters = 40;
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // UTF-8 continuation bytes (10xxxxxx) are skipped, so characters are counted rather than
        // bytes and a cut never splits one.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
        // When the 41st character begins, the text is cut before it. A text of exactly 40
        // characters comes back whole, without the ellipsis.
        if (characters++ == kMaxCharacters) return std::string(text.substr(0, i)) + "…";
    }
    return std::string(text);
}

int32_t CheckLauncherLayout(const std::vector<LayoutContainer>& containers, std::string& report) {
    int32_t problems = 0;
    for (const LayoutContainer& container : containers) {
        // The container's line precedes its controls; the cast matches %lu whatever type size_t
        // is.
        report += Format("[layout] container %.0fx%.0f (%lu controls)\n", container.width, container.height,
                         static_cast<unsigned long>(container.controls.size()));
        const auto& controls = container.controls;
        for (size_t i = 0; i < controls.size(); ++i) {
            const LayoutControl& c = controls[i];
            const LauncherRect& f = c.frame;
            report += Format("[layout]   %-14s (%4.0f,%4.0f %4.0fx%-3.0f) %s\n", c.class_name.c_str(), f.x, f.y,
                             f.width, f.height, LayoutLabel(c.label).c_str());
            // Less than one pixel on either side counts as zero size.
            if (f.width < 1 || f.height < 1) {
                report += "[layout] ZERO-SIZE control\n";
                ++problems;
            }
            // Half a pixel of tolerance on each edge absorbs rounding, so a control ending at
            // 780.4 in a 780-wide container passes.
            if (f.x < -0.5 || f.y < -0.5 || f.x + f.width > container.width + 0.5 ||
                f.y + f.height > container.height + 0.5) {
                report += "[layout] OUT OF BOUNDS: control extends past its container\n";
                ++problems;
            }
            // Starting at i + 1 reports each pair once; a control overlapping three later ones
            // adds three problems.
            for (size_t j = i + 1; j < controls.size(); ++j) {
                if (!Intersects(f, controls[j].frame)) continue;
                report += Format("[layout] OVERLAP: %s vs %s\n", c.class_name.c_str(), controls[j].class_name.c_str());
                ++problems;
            }
        }
    }
    return problems;
}

LauncherStatus DescribeLauncherStatus(const GameDataStatus& status) {
    LauncherStatus s;
    // Readiness comes from GameDataStatus::Ready; the text below only lists the two causes it
    // knows, both when both are missing.
    s.ready = status.Ready();
    if (s.ready) {
        s.text = "Ready to launch.";
    } else {
        s.text = "Not ready — ";
        if (!status.libs_ok) s.text += "game libraries missing (choose an APK, then click Extract libraries). ";
        if (!status.depot_found) s.text += "data folder missing (choose dar.iz.oruvo.re_ziv).";
    }
    // The profile describes the data folder: without one there is nothing to show.
    if (status.depot_found) {
        // An empty cache build is printed as "unknown".
        const std::string& build = status.profile.cache_build;
        const DepotProfile& p = status.profile;
        s.text += Format("\nGPU pack: %s · GUI assets: %s · build: %s", DepotGpuFormatToString(p.gpu_format),
                         DepotGuiTierToDirName(p.gui_tier), build.empty() ? "unknown" : build.c_str());
    }
    return s;
}

LauncherStatus DescribeLauncherStatus(const PcConfig& config) {
    // Checks the game data anew for config on each call.
    return DescribeLauncherStatus(CheckGameDataStatus(config));
}

std::vector<fs::path> LauncherSearchRoots() {
    // The executable's folder comes first, so files beside the program are found before those in
    // the current folder; when the current folder cannot be read, only one root is returned.
    std::vector<fs::path> roots{GetExecutableDir()};
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (!ec) roots.push_back(cwd);
    return roots;
}

bool IsUnfoundDefaultDataFolder(const PcConfig& config, const fs::path& exe_dir) {
    // A fresh PcConfig with the portable defaults for exe_dir is the reference: only a data folder
    // equal to that default, and one that does not normalise to game data, counts.
    PcConfig defaults;
    ApplyPortableDefaultPaths(defaults, exe_dir);
    fs::path normalised;
    std::string message;
    return config.readonly_files_dir == defaults.readonly_files_dir &&
           !NormalizeGameDataDir(config.readonly_files_dir, normalised, message);
}

void AutodetectLauncherPaths(PcConfig& config, const std::vector<fs::path>& roots, const fs::path& exe_dir) {
    // Clearing the unfound default lets the search below replace it; if nothing is found it stays
    // empty.
    if (IsUnfoundDefaultDataFolder(config, exe_dir)) config.readonly_files_dir.clear();
    if (config.readonly_files_dir.empty()) {
        for (const fs::path& root : roots) {
            fs::path normalised;
            std::string message;
            // Per root, run/<folder> is tried before <folder> itself, and the first root that
            // matches wins; the stored path is the normalised one.
            if (NormalizeGameDataDir(root / "run" / kDataFolderName, normalised, message) ||
                NormalizeGameDataDir(root / kDataFolderName, normalised, message)) {
                config.readonly_files_dir = normalised.string();
                break;
            }
        }
    }
    if (config.apk_path.empty()) {
        for (const fs::path& root : roots) {
            // Per root, the folders run from run/downloads up to the root itself. The return ends
            // the function at the first APK found, since the APK search is its last step.
            for (const fs::path& folder : {root / "run" / "downloads", root / "downloads", root / "run", root}) {
                const fs::path apk = FirstApkIn(folder);
                if (apk.empty()) continue;
                config.apk_path = apk.string();
                return;
            }
        }
    }
}

LauncherOutcome ChooseDataFolder(PcConfig& config, const fs::path& chosen) {
    fs::path normalised;
    std::string message;
    // An invalid folder leaves config unchanged and shows NormalizeGameDataDir's message, with the
    // status refreshed.
    if (!NormalizeGameDataDir(chosen, normalised, message)) return AlertOutcome("Data folder", message, true);
    // The normalised form is checked because that is the text written to config.
    if (auto refusal = RefuseUnstorablePath("Data folder", normalised.string())) return {refusal, true};
    config.readonly_files_dir = normalised.string();
    // An empty outcome: no alert, and refresh_status keeps its default of true.
    return {};
}

LauncherOutcome ChooseApk(PcConfig& config, const fs::path& chosen) {
    // No check that the file exists or is an APK, only that the settings file can hold the path.
    if (auto refusal = RefuseUnstorablePath("APK (arm64-v8a)", chosen.string())) return {refusal, true};
    config.apk_path = chosen.string();
    return {};
}

LauncherOutcome ExtractLibraries(PcConfig& config, const std::string& apk_field) {
    // What the field shows is what is extracted: a typed path counts as much as a chosen one.
    if (LauncherOutcome refused = ChooseApk(config, Normal(apk_field)); refused.alert) return refused;
    // An empty field normalises to an empty path, passes the refusal and ends here, without
    // refreshing the status.
    if (config.apk_path.empty()) {
        return AlertOutcome("Extract libraries", "Choose your Torvane APK (arm64-v8a) first.", false);
    }
    std::string message;
    // The libraries go to work_bins_dir; ok and message come from the extractor alone.
    const bool ok = ExtractArm64LibsFromApk(config.apk_path, config.work_bins_dir, message);
    // Which file the message is about, unless it ends by naming it.
    if (!message.ends_with(": " + config.apk_path)) message += "\nAPK: " + config.apk_path;
    // The status is refreshed after success and failure alike.
    return AlertOutcome(ok ? "Extraction complete" : "Extraction failed", message, true);
}

LauncherOutcome ImportSaves(const PcConfig& config, const std::vector<fs::path>& files) {
    std::string message;
    const bool ok = ImportSaveFiles(files, config.userdata_dir, message);
    // Import asks for a status refresh; export below does not.
    return AlertOutcome(ok ? "Import complete" : "Import failed", message, true);
}

LauncherOutcome ExportSaves(const PcConfig& config, const fs::path& target) {
    std::string message;
    const bool ok = ExportSaveFile(config.userdata_dir, target, message);
    return AlertOutcome(ok ? "Export complete" : "Export failed", message, false);
}

fs::path PrepareSavesFolder(const PcConfig& config) {
    // The saves folder is the doc subfolder of userdata_dir. A creation error is ignored and the
    // path is returned anyway, so it may not exist.
    const fs::path doc = fs::path(config.userdata_dir) / "doc";
    std::error_code ec;
    fs::create_directories(doc, ec);
    return doc;
}

PlayOutcome PressPlay(PcConfig& config, const LauncherChoices& choices, const fs::path& config_path) {
    fs::path normalised;
    std::string message;
    // A folder that validates is stored as NormalizeGameDataDir gives it; otherwise the typed text
    // is only lexically normalised, and the readiness check below judges it.
    config.readonly_files_dir = NormalizeGameDataDir(choices.data_folder, normalised, message)
                                    ? normalised.string()
                                    : Normal(choices.data_folder);
    config.apk_path = Normal(choices.apk);
    config.window_mode = choices.mode;
    config.quality_preset = choices.quality;
    config.vsync = choices.vsync;
    config.verbose_logs = choices.verbose;
    // Derived flags follow the choices: high quality only for Ultra, and fullscreen and borderless
    // each only for their own mode, so Windowed clears both.
    config.high_quality_preset = choices.quality == QualityPreset::Ultra;
    config.fullscreen = choices.mode == WindowMode::Fullscreen;
    config.borderless = choices.mode == WindowMode::Borderless;
    // Config already holds the choices when a refusal returns, so a refused Play still changes
    // config in memory, though nothing is saved. The data folder's refusal is shown before the
    // APK's.
    for (auto refusal : {RefuseUnstorablePath("Data folder", config.readonly_files_dir),
                         RefuseUnstorablePath("APK (arm64-v8a)", config.apk_path)}) {
        if (refusal) return {false, refusal};
    }
    // Readiness is checked on the stored paths, after both are known to be storable.
    if (!CheckGameDataStatus(config).Ready()) {
        return {false, LauncherAlert{"Not ready", "Set the APK and data folder first (then Extract libraries)."}};
    }
    // Saving comes last, only once the game can start; a failed save only warns, and start stays
    // true.
    if (!SaveConfig(config_path, config)) {
        std::fprintf(stderr, "[TVN] Warning: could not save settings to %s\n", config_path.string().c_str());
    }
    return {true, std::nullopt};
}

const GameFileLinks& LauncherDownloadPages() {
    // Where the game's two downloads are published; one place to change them.
    static const GameFileLinks kLinks{"https://torvane.example.org/downloads/apk",
                                      "https://torvane.example.org/downloads/data-pack"};
    // A function-local static, built on the first call and kept for the program's life; callers
    // get a reference to it.
    return kLinks;
}

LauncherSelfTests ReadLauncherSelfTests() {
    LauncherSelfTests t;
    // Only presence counts for the two flags, so even an empty value turns a check on; the
    // snapshot keeps the variable's text as its path.
    t.layout_check = std::getenv("TVN_LAUNCHER_LAYOUT_CHECK") != nullptr;
    if (const char* path = std::getenv("TVN_LAUNCHER_SNAPSHOT")) t.snapshot = path;
    t.close_check = std::getenv("TVN_LAUNCHER_CLOSE_CHECK") != nullptr;
    return t;
}

bool RefuseLauncherScreenshots(const LauncherOptions& options) {
    // Either screenshot option is refused; with neither, nothing is printed.
    if (options.screenshot_out.empty() && options.update_popup_screenshot.empty()) return false;
    std::fputs("[TVN] Screenshot automation is not available on Linux.\n", stderr);
    return true;
}

std::vector<uint8_t> PremultipliedArgbToRgba(const uint8_t* data, int32_t width, int32_t height, int32_t stride) {
    // Output is tightly packed, four bytes per pixel, whatever the input stride.
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    uint8_t* out = rgba.data();
    for (int32_t y = 0; y < height; ++y) {
        // Rows are reached by stride in bytes, so any padding at the end of a row is skipped and
        // only width pixels are read.
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int32_t x = 0; x < width; ++x, out += 4) {
            const uint32_t p = row[x];
            // Each pixel is one native-endian 32-bit word with alpha in the top byte; the shift 16
            // - 8c picks red at 16, green at 8 and blue at 0.
            const uint32_t a = p >> 24;
            for (int c = 0; c < 3; ++c) {
                const uint32_t v = (p >> (16 - 8 * c)) & 0xFF;
                // Un-premultiplies with rounding and caps at 255 for values above alpha: a = 128,
                // v = 64 gives (16320 + 64) / 128 = 128. Fully transparent pixels become black.
                out[c] = static_cast<uint8_t>(a == 0 ? 0 : std::min<uint32_t>(255, (v * 255 + a / 2) / a));
            }
            out[3] = static_cast<uint8_t>(a);
        }
    }
    return rgba;
}
