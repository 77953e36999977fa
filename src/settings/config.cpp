#include "settings/config.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <locale>
#include <optional>
#include <span>
#include <sstream>
#include <string_view>

#include "platform/file_replace.h"
#include "settings/default_paths.h"
#include "settings/settings_text.h"

namespace fs = std::filesystem;
using settings_text::IsSpace;
using settings_text::Trim;

namespace {

// ---- Reading ----

// "#" and ";" open a comment at the start of a line or after white space only, so that
// values such as "Games;TVN" or the key name "#" survive.
std::string_view StripComment(std::string_view line) {
    for (size_t i = 0; i < line.size(); ++i) {
        if ((line[i] == '#' || line[i] == ';') && (i == 0 || IsSpace(line[i - 1]))) return line.substr(0, i);
    }
    return line;
}

struct KeyValue {
    std::string key;
    std::string value;
};

// A "key=value" line with a non-empty value; nothing for blank lines, comments, section
// headers and malformed lines.
std::optional<KeyValue> ParseLine(std::string_view raw_line) {
    std::string line = Trim(StripComment(raw_line));
    if (line.empty() || line[0] == '[') return std::nullopt;
    size_t eq = line.find('=');
    if (eq == std::string::npos) return std::nullopt;
    KeyValue kv{Trim(std::string_view(line).substr(0, eq)), Trim(std::string_view(line).substr(eq + 1))};
    if (kv.value.empty()) return std::nullopt;
    return kv;
}

bool ParseBool(const std::string& text) {
    std::string lower = settings_text::ToLowerAscii(text);
    return lower == "1" || lower == "true" || lower == "yes" || lower == "on";
}

// A leading decimal integer; trailing text is ignored. Nothing when no number starts the
// text or it leaves the 32-bit range.
std::optional<int32_t> ParseInt(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE) return std::nullopt;
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

// A leading decimal number; trailing text is ignored. Nothing when no number starts the
// text, it leaves the float range, or it is not finite ("nan" and "inf" would slip past
// every clamp).
std::optional<float> ParseFloat(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    float value = std::strtof(begin, &end);
    if (end == begin || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
    return value;
}

// 0 stays "automatic"; any other value is raised to the minimum.
int32_t SizeOrAuto(int32_t value, int32_t minimum) {
    if (value <= 0) return 0;
    return value < minimum ? minimum : value;
}

struct LoadState {
    PcConfig config;
    bool window_mode_set = false;
    bool quality_set = false;
};

void SetInt(int32_t& field, const std::string& value, int32_t (*limit)(int32_t)) {
    if (std::optional<int32_t> n = ParseInt(value)) field = limit(*n);
}

void SetFloat(float& field, const std::string& value, float low, float high) {
    if (std::optional<float> f = ParseFloat(value)) field = std::clamp(*f, low, high);
}

struct BoolKey {
    const char* key;
    bool PcConfig::*field;
};

constexpr BoolKey kBoolKeys[] = {
    {"fullscreen", &PcConfig::fullscreen},
    {"borderless", &PcConfig::borderless},
    {"vsync", &PcConfig::vsync},
    {"unlock_menu_fps", &PcConfig::unlock_menu_fps},
    {"high_quality_preset", &PcConfig::high_quality_preset},
    {"verbose_logs", &PcConfig::verbose_logs},
    {"verbose", &PcConfig::verbose_logs},
    {"android_tv_mode", &PcConfig::android_tv_mode},
    {"auto_check_updates", &PcConfig::auto_check_updates},
    {"auto_install_updates", &PcConfig::auto_install_updates},
    {"online_mode", &PcConfig::online_mode},
};

struct TextKey {
    const char* key;
    std::string PcConfig::*field;
};

// Every text key in the record's order: the ten key names (written in this order), the
// four paths (likewise), the skipped version and the online certificate file.
constexpr TextKey kTextKeys[] = {
    {"key_throttle", &PcConfig::key_throttle}, {"key_brake", &PcConfig::key_brake},
    {"key_left", &PcConfig::key_left},         {"key_right", &PcConfig::key_right},
    {"key_handbrake", &PcConfig::key_handbrake}, {"key_camera", &PcConfig::key_camera},
    {"key_rear_view", &PcConfig::key_rear_view}, {"key_confirm", &PcConfig::key_confirm},
    {"key_back", &PcConfig::key_back},         {"key_pause", &PcConfig::key_pause},
    {"apk_path", &PcConfig::apk_path},
    {"readonly_files_dir", &PcConfig::readonly_files_dir},
    {"userdata_dir", &PcConfig::userdata_dir},
    {"work_bins_dir", &PcConfig::work_bins_dir},
    {"skipped_update_version", &PcConfig::skipped_update_version},
    {"online_ca_file", &PcConfig::online_ca_file},
};
constexpr std::span<const TextKey> kKeyNameKeys = std::span(kTextKeys).first(10);
constexpr std::span<const TextKey> kPathKeys = std::span(kTextKeys).subspan(10, 4);

// The field a text key names, or null.
std::string* FindTextField(PcConfig& config, const std::string& key) {
    for (const TextKey& entry : kTextKeys) {
        if (key == entry.key) return &(config.*entry.field);
    }
    return nullptr;
}

// Applies one recognised key; unknown keys and values that do not convert change nothing.
void ApplyKey(LoadState& state, const KeyValue& kv) {
    PcConfig& c = state.config;
    const std::string& key = kv.key;
    const std::string& value = kv.value;
    if (key == "width") {
        SetInt(c.width, value, [](int32_t n) { return SizeOrAuto(n, 640); });
    } else if (key == "height") {
        SetInt(c.height, value, [](int32_t n) { return SizeOrAuto(n, 360); });
    } else if (key == "window_mode") {
        c.window_mode = ParseWindowMode(value, c.window_mode);
        state.window_mode_set = true;
    } else if (key == "render_scale") {
        SetFloat(c.render_scale, value, 0.5f, 2.0f);
    } else if (key == "anisotropy") {
        SetInt(c.anisotropy, value, [](int32_t n) { return std::clamp(n, 1, 16); });
    } else if (key == "msaa_samples") {
        SetInt(c.msaa_samples, value, [](int32_t n) { return std::clamp(n, 0, 8); });
    } else if (key == "fps_cap") {
        SetInt(c.fps_cap, value, [](int32_t n) { return n < 0 ? 0 : n; });
    } else if (key == "quality_preset" || key == "quality") {
        c.quality_preset = ParseQualityPreset(value, c.quality_preset);
        state.quality_set = true;
    } else if (key == "steer_ramp_rate") {
        SetFloat(c.steer_ramp_rate, value, 0.5f, 20.0f);
    } else if (key == "steer_return_rate") {
        SetFloat(c.steer_return_rate, value, 0.5f, 30.0f);
    } else if (std::string* text = FindTextField(c, key)) {
        *text = value;
    } else {
        for (const BoolKey& entry : kBoolKeys) {
            if (key == entry.key) c.*entry.field = ParseBool(value);
        }
    }
}

// The legacy keys decide only what the current keys left open; the mirrors then follow.
void Normalise(LoadState& state) {
    PcConfig& c = state.config;
    if (!state.window_mode_set) {
        c.window_mode = c.fullscreen ? WindowMode::Fullscreen
                                     : (c.borderless ? WindowMode::Borderless : WindowMode::Windowed);
    }
    if (state.quality_set) {
        c.high_quality_preset = c.quality_preset == QualityPreset::Ultra;
    } else {
        c.quality_preset = c.high_quality_preset ? QualityPreset::Ultra : QualityPreset::High;
    }
    c.fullscreen = c.window_mode == WindowMode::Fullscreen;
    c.borderless = c.window_mode == WindowMode::Borderless;
}

// ---- Writing ----

// A float as a default text stream writes it (six significant digits at most), or with
// full precision when six digits would not read back as the same value.
std::string FormatFloat(float value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    std::string text = out.str();
    if (std::isfinite(value) && std::strtof(text.c_str(), nullptr) != value) {
        out.str({});
        out.precision(std::numeric_limits<float>::max_digits10);
        out << value;
        text = out.str();
    }
    return text;
}

const char* BoolText(bool value) { return value ? "true" : "false"; }

// The first text field whose non-empty value would not read back unchanged.
const char* FindUnwritableText(const PcConfig& config) {
    auto bad = [&](const TextKey& entry) {
        const std::string& value = config.*entry.field;
        return !value.empty() && !ConfigTextReadsBack(value);
    };
    for (const TextKey& entry : kTextKeys) {
        if (bad(entry)) return entry.key;
    }
    return nullptr;
}

std::string FormatConfig(const PcConfig& c) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << "[display]\n"
        << "# window_mode: windowed | borderless | fullscreen\n"
        << "window_mode=" << WindowModeToString(c.window_mode) << "\n"
        << "# 0 = auto-detect best size fitting your monitor without overflowing\n"
        << "width=" << c.width << "\n"
        << "height=" << c.height << "\n"
        << "vsync=" << BoolText(c.vsync) << "\n"
        << "fps_cap=" << c.fps_cap << "\n"
        << "unlock_menu_fps=" << BoolText(c.unlock_menu_fps) << "\n"
        << "\n[graphics]\n"
        << "# quality_preset: low | medium | high | ultra\n"
        << "quality_preset=" << QualityPresetToString(c.quality_preset) << "\n"
        << "render_scale=" << FormatFloat(c.render_scale) << "\n"
        << "anisotropy=" << c.anisotropy << "\n"
        << "msaa_samples=" << c.msaa_samples << "\n"
        << "\n[logging]\n"
        << "# verbose_logs: true prints detailed engine/JNI/GLES logs on standard error\n"
        << "verbose_logs=" << BoolText(c.verbose_logs) << "\n"
        << "\n[input]\n"
        << "android_tv_mode=" << BoolText(c.android_tv_mode) << "\n"
        << "steer_ramp_rate=" << FormatFloat(c.steer_ramp_rate) << "\n"
        << "steer_return_rate=" << FormatFloat(c.steer_return_rate) << "\n";
    for (const TextKey& entry : kKeyNameKeys) out << entry.key << "=" << c.*entry.field << "\n";
    out << "\n[updates]\n"
        << "auto_check_updates=" << BoolText(c.auto_check_updates) << "\n"
        << "auto_install_updates=" << BoolText(c.auto_install_updates) << "\n";
    if (!c.skipped_update_version.empty()) out << "skipped_update_version=" << c.skipped_update_version << "\n";
    out << "\n[network]\n"
        << "# online_mode: true enables Cirrane HTTP and sockets (needed for Project Velmora online)\n"
        << "online_mode=" << BoolText(c.online_mode) << "\n";
    if (!c.online_ca_file.empty()) out << "online_ca_file=" << c.online_ca_file << "\n";
    bool any_path = false;
    for (const TextKey& entry : kPathKeys) any_path = any_path || !(c.*entry.field).empty();
    if (any_path) {
        out << "\n[paths]\n";
        for (const TextKey& entry : kPathKeys) {
            if (!(c.*entry.field).empty()) out << entry.key << "=" << c.*entry.field << "\n";
        }
    }
    return out.str();
}

bool Fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// A settings file reached through a link is replaced at the link's target, as writing in
// place would have done.
fs::path ReplacementTarget(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    fs::path target = fs::canonical(path, ec);
    return ec ? path : target;
}

}  // namespace

bool ConfigTextReadsBack(const std::string& value) {
    if (value.find('\n') != std::string::npos) return false;
    std::optional<KeyValue> kv = ParseLine("k=" + value);
    return kv && kv->value == value;
}

PcConfig LoadConfig(const fs::path& path) { return LoadConfig(path, GetExecutableDir()); }

PcConfig LoadConfig(const fs::path& path, const fs::path& exe_dir) {
    LoadState state;
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::string line;
        while (std::getline(in, line)) {
            if (std::optional<KeyValue> kv = ParseLine(line)) ApplyKey(state, *kv);
        }
        Normalise(state);
    }
    ApplyPortableDefaultPaths(state.config, exe_dir);
    return state.config;
}

bool SaveConfig(const fs::path& path, const PcConfig& config, std::string* error) {
    if (const char* key = FindUnwritableText(config)) {
        std::string message = std::string("the value of ") + key +
                              " would not read back unchanged (leading or trailing white space, a line break, "
                              "or \" #\" / \" ;\" inside)";
        std::fprintf(stderr, "[TVN] Settings not saved to %s: %s\n", path.string().c_str(), message.c_str());
        return Fail(error, message);
    }
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);  // a failure shows when the file is created
    }
    return ReplaceFileContents(ReplacementTarget(path), FormatConfig(config), error);
}

bool SaveDefaultConfigIfMissing(const fs::path& path, const PcConfig& config) {
    std::error_code ec;
    if (fs::status(path, ec).type() != fs::file_type::not_found) return false;
    return SaveConfig(path, config);
}
