#pragma once
// Everything the launcher window decides, kept apart from the toolkit so that it runs without a
// display: where the game files are looked for, the status line, the layout arithmetic from
// measured heights and the layout check, and the outcome of every button. The window itself
// (launcher_view.cpp) only measures, draws, shows dialogs and hands the answers here.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/launcher_options.h"
#include "gamedata/game_data_status.h"
#include "settings/config.h"

// ---- Layout ----

// Positions in pixels from the top-left corner of the container.
struct LauncherRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const LauncherRect&) const = default;
};

inline constexpr double kLauncherContentWidth = 780;
inline constexpr double kLauncherTextWidth = 732;
inline constexpr double kLauncherStatusPointSize = 13;

enum class LauncherFont { Title, Body, Status, Note, Section, Path };

// The pixel size of a font and its weight (400 regular, 600 semibold, 700 bold).
struct LauncherFontSpec {
    double size = 12;
    int32_t weight = 400;
    bool monospace = false;
};
LauncherFontSpec LauncherFontOf(LauncherFont font);

// A text's height wrapped at a width: the measured height rounded up to whole pixels, at least
// one line and, when lines is above 0, at most that many lines.
double ClampTextHeight(double measured, double line_height, int32_t lines);

// The vertical arrangement, from the measured title and subtitle heights and the height that a
// section box adds around its contents.
struct LauncherLayout {
    double title_height = 0;
    double subtitle_y = 0;
    double subtitle_height = 0;
    double status_y = 0;
    double status_height = 0;
    double game_y = 0;
    double game_height = 0;
    double display_y = 0;
    double display_height = 0;
    double button_y = 0;
    double content_height = 0;
};
LauncherLayout ComputeLauncherLayout(double title_height, double subtitle_height, double box_chrome);

enum class LauncherPane { Window, GameData, Display };
enum class LauncherWidget {
    Label,
    Status,
    Section,
    PathField,
    SectionButton,
    Button,
    ModeChoice,
    QualityChoice,
    CheckBox
};
enum class LauncherAction {
    None,
    BrowseData,
    BrowseApk,
    ExtractLibs,
    ImportSave,
    ExportSave,
    OpenSaves,
    ShowGameFileLinks,
    Quit,
    Play,
};
// The controls whose state Play reads.
enum class LauncherField { None, Status, DataFolder, Apk, Mode, Quality, Vsync, Verbose };

struct LauncherControl {
    LauncherPane pane = LauncherPane::Window;
    LauncherWidget widget = LauncherWidget::Label;
    LauncherRect frame;
    std::string text;  // label text, button title, or a path field's placeholder
    LauncherFont font = LauncherFont::Body;
    int32_t lines = 0;       // labels: the most lines shown
    bool secondary = false;  // labels in the secondary text colour
    LauncherAction action = LauncherAction::None;
    LauncherField field = LauncherField::None;
    LauncherPane inner = LauncherPane::Window;  // a section: the pane it holds
};

// Measures a text: its height wrapped at width in the font, limited to lines when above 0.
using LauncherTextMeasure =
    std::function<double(const std::string& text, LauncherFont font, double width, int32_t lines)>;

// The layout with the title and subtitle measured.
LauncherLayout MeasureLauncherLayout(const LauncherTextMeasure& measure, double box_chrome);

// Every control in creation order (containers before what they hold), framed.
std::vector<LauncherControl> LauncherControls(const LauncherLayout& layout, const LauncherTextMeasure& measure);

extern const char* const kLauncherModeNames[3];     // in WindowMode order
extern const char* const kLauncherQualityNames[4];  // in QualityPreset order
extern const char* const kLauncherWindowTitle;
extern const char* const kLauncherNoDisplayLine;

// ---- Layout check ----

struct LayoutControl {
    std::string class_name;
    LauncherRect frame;
    std::string label;  // a button's title or a text field's text, else empty
};
struct LayoutContainer {
    double width = 0;
    double height = 0;
    std::vector<LayoutControl> controls;
};

// A label for the report: at most 40 characters, then "…".
std::string LayoutLabel(std::string_view text);

// Appends the report lines of every container to report and returns the number of problems:
// zero-size controls, controls past their container, and each overlapping pair once.
int32_t CheckLauncherLayout(const std::vector<LayoutContainer>& containers, std::string& report);

// ---- Status ----

struct LauncherStatus {
    std::string text;
    bool ready = false;  // shown green, else orange
};
// "Ready to launch." or what is missing; below it, when there is a data folder, what it holds.
LauncherStatus DescribeLauncherStatus(const GameDataStatus& status);
LauncherStatus DescribeLauncherStatus(const PcConfig& config);

// ---- Paths ----

// The folder of the executable, then the current folder (each when it can be had).
std::vector<std::filesystem::path> LauncherSearchRoots();

// True when the data folder is only what the portable defaults give for exe_dir (a settings file
// written on a first start holds it) and no game data is there.
bool IsUnfoundDefaultDataFolder(const PcConfig& config, const std::filesystem::path& exe_dir);

// Fills an empty data folder or APK path from what lies below the roots; set paths stay, except a
// data folder that IsUnfoundDefaultDataFolder: it is searched for like an empty one and stays
// empty (the field then shows its hint) when none is found.
void AutodetectLauncherPaths(PcConfig& config, const std::vector<std::filesystem::path>& roots,
                             const std::filesystem::path& exe_dir);

// ---- Actions ----

struct LauncherAlert {
    std::string title;
    std::string message;

    bool operator==(const LauncherAlert&) const = default;
};

struct LauncherOutcome {
    std::optional<LauncherAlert> alert;
    bool refresh_status = true;
};

// A folder picked in the data folder's chooser; on success the new readonly_files_dir.
LauncherOutcome ChooseDataFolder(PcConfig& config, const std::filesystem::path& chosen);
LauncherOutcome ChooseApk(PcConfig& config, const std::filesystem::path& chosen);
// Extracts from the APK field's text, taken as Play takes it, which becomes config's apk_path.
LauncherOutcome ExtractLibraries(PcConfig& config, const std::string& apk_field);
LauncherOutcome ImportSaves(const PcConfig& config, const std::vector<std::filesystem::path>& files);
LauncherOutcome ExportSaves(const PcConfig& config, const std::filesystem::path& target);
// Creates the saves folder with its missing parents (errors ignored) and gives it.
std::filesystem::path PrepareSavesFolder(const PcConfig& config);

// What the window shows when Play is pressed.
struct LauncherChoices {
    std::string data_folder;
    std::string apk;
    WindowMode mode = WindowMode::Windowed;
    QualityPreset quality = QualityPreset::Ultra;
    bool vsync = true;
    bool verbose = false;
};

struct PlayOutcome {
    bool start = false;
    std::optional<LauncherAlert> alert;
};

// Takes the choices into config; with ready game data saves config to config_path (a failed
// save is reported on standard error, and the game starts all the same) and starts.
PlayOutcome PressPlay(PcConfig& config, const LauncherChoices& choices, const std::filesystem::path& config_path);

// ---- Download pages ----

struct GameFileLinks {
    const char* apk_page;
    const char* data_pack_page;
};
const GameFileLinks& LauncherDownloadPages();
extern const char* const kGameFilesTitle;
extern const char* const kGameFilesText;

// ---- Self-tests and refusals ----

struct LauncherSelfTests {
    bool layout_check = false;            // TVN_LAUNCHER_LAYOUT_CHECK present
    std::optional<std::string> snapshot;  // TVN_LAUNCHER_SNAPSHOT
    bool close_check = false;             // TVN_LAUNCHER_CLOSE_CHECK present
};
LauncherSelfTests ReadLauncherSelfTests();
// The close self-test's lines (without their line feed): before it presses the close button,
// and when the process still runs 4 s later.
extern const char* const kCloseCheckPressLine;
extern const char* const kCloseCheckFailedLine;

// True, after the refusal line on standard error, when a screenshot option was given.
bool RefuseLauncherScreenshots(const LauncherOptions& options);

// Rows of premultiplied native-endian ARGB32 pixels (stride in bytes) as top-down RGBA.
std::vector<uint8_t> PremultipliedArgbToRgba(const uint8_t* data, int32_t width, int32_t height, int32_t stride);
