/*
 * Takes the process from the command line to the frame loop. Help, version, release check and
 * launcher exits come first. A direct run then starts SDL and the window and prepares the game
 * data, and builds the guest runtime objects on the heap, where they are never freed. It loads,
 * patches and relocates the game's libraries and drives the activity's start-up natives. Every
 * object the frame loop needs is collected in a ShellRun, which RunFrameLoop receives and never
 * returns from. Once the first runtime object exists, failures leave through
 * FailWithThreadsRunning instead of returning.
 */
#include "app/shell.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "app/key_bindings.h"
#include "app/launcher_native_window.h"
#include "app/launcher_options.h"
#include "app/launcher_ui.h"
#include "app/sdl_startup.h"
#include "app/shell_state.h"
#include "app/view_math.h"
#include "audio/opensl_bridge.h"
#include "bionic/bionic_libc.h"
#include "gamedata/apk_extract.h"
#include "gamedata/depot_profile.h"
#include "gamedata/game_data_status.h"
#include "gamedata/leftover_files.h"
#include "gamedata/release_check.h"
#include "gles/gles_bridge.h"
#include "guest/cpu_dynarmic.h"
#include "guest/elf_loader.h"
#include "input/pc_input.h"
#include "java_classes/varnholt_runtime.h"
#include "jvm/fake_jvm.h"
#include "online/online_services.h"
#include "platform/win_base.h"
#include "settings/config.h"
#include "settings/default_paths.h"
#include "settings/verbose.h"
#include "vfs/layered_vfs.h"

// The game module's load bias, set in LoadGameLibraries; the terminate and invalid-parameter
// handlers subtract it to print return addresses relative to the game library, and it stays 0
// until the libraries are loaded.
uint64_t g_tvn_bias = 0;

namespace {

// The JNI export prefix that LookUpNatives joins with each entry's name, for example the prefix
// followed by onCreateJNI.
constexpr const char* kNativePrefix = "Java_com_varnholt_torvane_MainActivity_";
// Loaded in this order, and the module left in game after the loop is the last one, libTorvane.so,
// whose bias and hash are used.
constexpr const char* kLibraries[] = {"libc++_shared.so", "libfmodex.so", "libTorvane.so"};

// Once the audio pump or a guest thread runs, objects they use must not be destroyed: a failure
// from then on prints its line, flushes every stream and leaves at once.
[[noreturn]] void FailWithThreadsRunning(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    // A null argument flushes every output stream; _Exit then skips destructors and atexit
    // handlers, so running threads never meet destroyed objects.
    std::fflush(nullptr);
    std::_Exit(1);
}

// The launcher window: Play starts the run, anything else ends the process with 0.
std::optional<int> OpenLauncher(const LauncherOptions& options, PcConfig& config) {
    // True from the launcher means Play: no exit code, and RunShell carries on with the run.
    if (RunLauncherUi(options, config)) return std::nullopt;
    return 0;
}

// Asks for the latest release of the configured project, as the simulated version when one
// is given, and reports it: exit code 0 when the check worked, 1 when it failed.
int RunReleaseCheck(const CommandLine& cl) {
    const std::string version = cl.simulated_version.empty() ? kProgramVersion : cl.simulated_version;
    const ReleaseInfo info = CheckForUpdates(version, ReleaseEndpointConfig().repository);
    if (!info.ok) {
        std::fprintf(stderr, "[UPDATE] Check failed: %s\n", info.error.c_str());
        return 1;
    }
    std::printf("[UPDATE] current=v%s latest=v%s available=%s asset=%s (%llu bytes)\n", info.current_version.c_str(),
                info.latest_version.c_str(), info.update_available ? "YES" : "NO", info.asset_name.c_str(),
                static_cast<unsigned long long>(info.asset_size));
    return 0;
}

// The launcher or a direct run: an exit code when the process ends here.
std::optional<int> DecideLauncherOrRun(const CommandLine& cl, PcConfig& config) {
    // A direct run needs no launcher request, no screenshot to take and some run option; otherwise
    // the launcher opens with the command line's tab, screenshot paths and update settings.
    const bool screenshots = !cl.screenshot_path.empty() || !cl.update_popup_screenshot_path.empty();
    if (!cl.launcher_requested && !screenshots && HasRunOptions(cl)) {
        const GameDataStatus status = CheckGameDataStatus(config);
        // Both the libraries and the depot must be found; anything else is reported with the
        // status summary.
        if (status.libs_ok && status.depot_found) return std::nullopt;
        std::fprintf(stderr, "[TVN] %s\n", status.summary.c_str());
        // With a stop limit set, the run ends with 1 rather than waiting on an interactive
        // launcher; without one, the launcher opens on tab 3.
        if (HasStopLimit(cl)) return 1;
        LauncherOptions options;
        options.config_path = cl.config_path.string();
        options.initial_tab = 3;
        return OpenLauncher(options, config);
    }
    LauncherOptions options{cl.config_path.string(), cl.launcher_tab, cl.screenshot_path,
                            cl.update_popup_screenshot_path, cl.simulated_version, cl.no_update_check};
    return OpenLauncher(options, config);
}

void SetControllerHints() {
    // Set before SDL_Init in RunShell, so the controller subsystem reads them when it starts.
    for (const char* hint : {"SDL_JOYSTICK_HIDAPI", "SDL_JOYSTICK_HIDAPI_PS4", "SDL_JOYSTICK_HIDAPI_PS5",
                             "SDL_JOYSTICK_HIDAPI_SWITCH", "SDL_JOYSTICK_HIDAPI_XBOX"}) {
        SDL_SetHint(hint, "1");
    }
    SDL_SetHint("SDL_GAMECONTROLLER_USE_BUTTON_LABELS", "0");
}

// The drawable size (a portrait one widened past square) and the display's height.
void ReadDrawableAndReference(SDL_Window* window, int32_t& width, int32_t& height, int32_t& reference_height) {
    // Defaults kept when ReadDrawableSize reports nothing usable.
    width = 1280;
    height = 720;
    ReadDrawableSize(window, width, height);
    // A portrait or square drawable becomes landscape: 720x1280 gives a width of 1296, 16 past the
    // height.
    if (width <= height) width = height + 16;
    int display = SDL_GetWindowDisplayIndex(window);
    if (display < 0) display = 0;
    SDL_Rect bounds{};
    // A failed query or an empty display falls back to the drawable's own size as the display
    // bounds.
    if (SDL_GetDisplayBounds(display, &bounds) != 0 || bounds.w < 1 || bounds.h < 1) {
        bounds = {0, 0, width, height};
    }
    // Never below 360, so a 1280x200 fallback still gives a reference height of 360.
    reference_height = std::max(bounds.h, 360);
}

DepotProfile PrepareGameData(const PcConfig& config, std::string& renderer, bool renderer_given) {
    std::string message;
    // Extraction problems only warn, the run goes on; a message beginning with "Unpacked " means
    // files were written and is printed on standard output.
    if (!EnsureApkResExtracted(config.apk_path, config.readonly_files_dir, config.userdata_dir, message)) {
        std::fprintf(stderr, "[TVN] Warning: %s\n", message.c_str());
    } else if (message.rfind("Unpacked ", 0) == 0) {
        std::printf("[TVN] %s\n", message.c_str());
    }
    const DepotProfile p = DetectDepotProfile(config.readonly_files_dir, config.userdata_dir);
    std::printf(
        "[TVN] Depot profile: gpu=%s (atc=%zu etc=%zu dxt=%zu pvrtc=%zu) | gui=%s (2048=%zu 960=%zu 480=%zu) | "
        "apk_res=%s | cache_build=%s\n",
        DepotGpuFormatToString(p.gpu_format), static_cast<size_t>(p.atc_textures),
        static_cast<size_t>(p.etc_textures), static_cast<size_t>(p.dxt_textures),
        static_cast<size_t>(p.pvrtc_textures), DepotGuiTierToDirName(p.gui_tier),
        static_cast<size_t>(p.gui_2048_files), static_cast<size_t>(p.gui_960_files),
        static_cast<size_t>(p.gui_480_files), p.apk_res_present ? "OK" : "MISSING",
        p.cache_build.empty() ? "none" : p.cache_build.c_str());
    // A renderer from the command line wins; otherwise the depot's texture format picks the
    // default.
    if (!renderer_given) renderer = DepotGpuDefaultRenderer(p.gpu_format);
    return p;
}

// Returns 0 for an absent export, which callers treat as not found.
uint64_t FindRequiredExport(ElfLoader& loader, const std::string& name) {
    const uint64_t address = loader.FindExport(name);
    if (address == 0) std::fprintf(stderr, "[TVN] Missing required export: %s\n", name.c_str());
    return address;
}

// Every native is looked up (each absent one reported); false when a required one is absent.
bool LookUpNatives(ElfLoader& loader, GameNatives& n) {
    // Each entry maps an export suffix to the GameNatives field it fills, through a pointer to
    // member, and marks whether the run can go on without it.
    struct Entry {
        const char* name;
        uint64_t GameNatives::*field;
        bool required;
    };
    static constexpr Entry kEntries[] = {
        {"SetRunningOnAndroidTv", &GameNatives::set_running_on_tv, false},
        {"onCreateJNI", &GameNatives::on_create, true},
        {"onStartJNI", &GameNatives::on_start, false},
        {"onResumeJNI", &GameNatives::on_resume, false},
        {"onWindowFocusChangedJNI", &GameNatives::on_focus_changed, false},
        {"onViewCreatedJNI", &GameNatives::on_view_created, true},
        {"onViewChangedJNI", &GameNatives::on_view_changed, true},
        {"onViewRenderJNI", &GameNatives::on_view_render, true},
        {"onTouchBeginJNI", &GameNatives::on_touch_begin, false},
        {"onTouchMoveJNI", &GameNatives::on_touch_move, false},
        {"onTouchEndJNI", &GameNatives::on_touch_end, false},
    };
    bool ok = true;
    for (const Entry& e : kEntries) {
        n.*e.field = FindRequiredExport(loader, std::string(kNativePrefix) + e.name);
        // ok turns false at the first required native found 0 and stays false, yet the loop keeps
        // going so every absent export is printed.
        ok = ok && (!e.required || n.*e.field != 0);
    }
    return ok;
}

// The game's libraries: loaded in order (all attempted), identified and adjusted, bound, initialised.
void LoadGameLibraries(ShellRun& run, const PcConfig& config) {
    ElfLoader& loader = *run.loader;
    const std::filesystem::path bins = config.work_bins_dir;
    LoadedModule* game = nullptr;
    bool all_loaded = true;
    // Every library is attempted even after one fails, so the loader reports each failure before
    // the run ends.
    for (const char* name : kLibraries) {
        LoadedModule* m = loader.LoadModule(bins / name);
        all_loaded = all_loaded && m != nullptr;
        game = m;
    }
    if (!all_loaded) {
        FailWithThreadsRunning("[TVN] Failed to load guest ARM64 libraries from " + config.work_bins_dir + "\n");
    }
    // Kept in the run for the build patches and GUI restore, and in the global for the crash
    // handlers.
    run.bias = g_tvn_bias = game->bias;
    run.build = IdentifyGameBuild(*game, bins / "libTorvane.so");
    // Patches go in only for a recognised build and before relocation, while the code is still as
    // loaded.
    if (IsRecognised(run.build)) {
        const SupportedBuild& build = SupportedBuildConfig();
        ApplyBuildPatches(build, run.bias, config.quality_preset);
        if (config.unlock_menu_fps) ApplyUsleepSkip(build, run.bias, *run.bionic);
    }
    std::vector<std::string> unresolved;
    // Unresolved imports are collected, not fatal; only their count reaches the log line.
    loader.ApplyRelocations(&unresolved);
    std::printf(
        "[TVN] Loaded libTorvane.so (bias=0x%llx, sha256=%.16s..., build=%s, unresolved=%zu, quality=%s, online=%s, "
        "verbose=%s)\n",
        static_cast<unsigned long long>(run.bias), game->sha256.c_str(), GameBuildLabel(run.build), unresolved.size(),
        QualityPresetToDisplayName(config.quality_preset), config.online_mode ? "ON" : "OFF",
        config.verbose_logs ? "ON" : "OFF");
    // Constructors run last, once relocation has bound every import, including the audio and
    // graphics bridges' symbols.
    loader.RunInitArrays();
}

void BootLifecycle(ShellRun& run, const PcConfig& config, int32_t drawable_w, int32_t drawable_h,
                   const std::string& gui_tier) {
    GlesBridge& gles = *run.gles;
    CpuRuntime& cpu = *run.cpu;
    const GameNatives& n = run.natives;
    const uint64_t env = run.env, thiz = run.activity;
    std::printf("[TVN] Booting MainActivity lifecycle (%dx%d, render=%dx%d, vsync=%s, aniso=%dx)...\n", drawable_w,
                drawable_h, gles.render_width, gles.render_height, config.vsync ? "ON" : "OFF", config.anisotropy);
    ViewSize view{gles.render_width, gles.render_height};
    // When the GUI tier does not suit the render size, the game first sees the boot view;
    // boot_view_pending tells the frame loop to promote it to the render size after init.
    if (const auto boot = ComputeBootView(gles.render_width, gles.render_height, gui_tier)) {
        view = *boot;
        run.boot_view_pending = true;
        std::printf("[TVN] Boot GUI-tier view=%dx%d -> will promote to render=%dx%d after init\n", view.width,
                    view.height, gles.render_width, gles.render_height);
    }
    // Optional natives are skipped when 0; the TV flag goes in before onCreate.
    if (n.set_running_on_tv) cpu.CallGuest(n.set_running_on_tv, {env, thiz, config.android_tv_mode ? 1u : 0u});
    // The activity order: create, start, resume, focus gained, view created, then the view's size.
    cpu.CallGuest(n.on_create, {env, thiz});
    if (n.on_start) cpu.CallGuest(n.on_start, {env, thiz});
    if (n.on_resume) cpu.CallGuest(n.on_resume, {env, thiz});
    if (n.on_focus_changed) cpu.CallGuest(n.on_focus_changed, {env, thiz, 1});
    cpu.CallGuest(n.on_view_created, {env, thiz});
    cpu.CallGuest(n.on_view_changed, {env, thiz, static_cast<uint64_t>(view.width),
                                      static_cast<uint64_t>(view.height), 2, 0});
    std::printf("[TVN] Entering render loop...\n");
}

}  // namespace

int RunShell(const std::vector<std::string>& args) {
    // Taken before any work so the start-up time covers the whole of RunShell.
    const int64_t startup_ns = MonotonicNanoseconds();
    // Unbuffered, so lines written just before an _Exit or a crash are not lost.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    _set_invalid_parameter_handler(OnInvalidCrtParam);
    std::set_terminate(OnTerminate);

    // Unknown or ignored arguments come back as lines to print, not as errors.
    CommandLine cl = ParseCommandLine(args, ResolveDefaultConfigPath());
    for (const std::string& line : cl.ignored) std::fprintf(stderr, "[TVN] %s\n", line.c_str());
    if (cl.show_help) {
        std::fputs(CommandLineHelp().c_str(), stdout);
        return 0;
    }
    if (cl.show_version) {
        std::printf("tvn_pc %s\n", kProgramVersion);
        return 0;
    }
    PcConfig config = LoadConfig(cl.config_path);
    // Written only when no config file exists, before leftover temp files are cleared next to it.
    SaveDefaultConfigIfMissing(cl.config_path, config);
    for (const std::string& line : RemoveLeftoverTempFiles(cl.config_path, config)) {
        std::fprintf(stderr, "[TVN] %s\n", line.c_str());
    }
    if (cl.check_update) return RunReleaseCheck(cl);
    // Only the launcher-or-run decision returns nullopt for a run; any exit code ends the process
    // here.
    if (const auto exit_code = DecideLauncherOrRun(cl, config)) return *exit_code;

    // Overrides come after the launcher, so the launcher works on the loaded config as it stands.
    ApplyOverrides(cl, config);
    SetVerboseLogging(config.verbose_logs);

    // RunShell is not entered through SDL's own main, so SDL is told the entry is ready before
    // SDL_Init.
    SDL_SetMainReady();
    SetControllerHints();
    // Audio starts on its own: without sound the game still runs, silent.
    if (!StartSdlVideo()) return 1;
    StartSdlAudio();
    ShellRun run;
    run.startup_ns = startup_ns;
    run.config = &config;
    run.cl = &cl;
    // Created hidden; ApplyWindowMode shows it once it has its size and position.
    run.window.window = SDL_CreateWindow("Torvane PC", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 720,
                                         SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!run.window.window) {
        std::fprintf(stderr, "[TVN] SDL_CreateWindow failed: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    run.window.request_width = config.width;
    run.window.request_height = config.height;
    ApplyWindowMode(run.window, config.window_mode);
    SDL_RaiseWindow(run.window.window);
    // EGL needs the platform window behind the SDL window; without it the run stops before any
    // runtime object exists.
    const std::optional<NativeSurfaceTarget> native_window = TvnGetNativeWindowForSdlWindow(run.window.window);
    if (!native_window) {
        std::fprintf(stderr, "[TVN] Could not obtain native window for EGL\n");
        SDL_DestroyWindow(run.window.window);
        SDL_Quit();
        return 1;
    }
    int32_t drawable_w = 0, drawable_h = 0, reference_height = 0;
    ReadDrawableAndReference(run.window.window, drawable_w, drawable_h, reference_height);

    std::string renderer = cl.renderer;
    const DepotProfile profile = PrepareGameData(config, renderer, cl.renderer_given);
    LayeredVfs vfs;
    std::string vfs_message;
    // The last failure that still returns: the window is destroyed and SDL shut down, because no
    // runtime object or thread exists yet.
    if (!vfs.Initialize(config.readonly_files_dir, config.userdata_dir, vfs_message)) {
        std::fprintf(stderr, "[TVN] %s\n", vfs_message.c_str());
        SDL_DestroyWindow(run.window.window);
        SDL_Quit();
        return 1;
    }
    vfs.quality = static_cast<int32_t>(config.quality_preset);
    // The automatic tier leaves the VFS's own GUI tier in place.
    if (profile.gui_tier != DepotGuiTier::Auto) vfs.gui_tier = DepotGuiTierToDirName(profile.gui_tier);
    if (!config.apk_path.empty()) vfs.SetApkPath(config.apk_path);

    // The runtime lives until the process ends: objects are never destroyed once threads run.
    auto* cpu = new CpuRuntime();
    auto* loader = new ElfLoader(*cpu);
    auto* bionic = new BionicRuntime(*cpu, *loader, vfs);
    bionic->SetOnlineMode(config.online_mode);
    bionic->RegisterAll();
    bionic->RegisterSdkStubs();
    auto* audio = new OpenSlBridge(*cpu);
    audio->RegisterSymbols(*loader);  // initialises it; before relocation, which binds its names
    // The game's dlopen and dlsym lookups ask the audio bridge first for its names.
    bionic->dlsym_hook = [audio](const std::string& library, const std::string& symbol) {
        return audio->ResolveSymbol(library, symbol);
    };
    auto* gles = new GlesBridge(*cpu);
    gles->gpu_format = static_cast<int32_t>(profile.gpu_format);
    // A failure here may come after the audio bridge has started, so the process leaves at once
    // instead of returning.
    if (!gles->Init(*native_window, drawable_w, drawable_h, config, reference_height)) {
        FailWithThreadsRunning("[TVN] GlesBridge::Init failed\n");
    }
    if (!renderer.empty()) gles->SetRendererOverride(renderer);
    gles->RegisterSymbols(*loader);
    auto* jvm = new FakeJvm(*cpu);
    // The size is read from the bridge on each call, so the classes always see the current render
    // size.
    auto* classes = new VarnholtRuntime(
        *cpu, *loader, [gles] { return ScreenSize{gles->render_width, gles->render_height}; }, *jvm, vfs, config);
    classes->RegisterClasses();
    // Before the game library is relocated, so that its imports of the kit's functions bind to them.
    RegisterOfflineStubs(*loader, *jvm, *classes, config);
    auto* input = new PcInput();
    input->Init(config);
    input->bindings = BuildKeyBindings(config);

    run.cpu = cpu;
    run.loader = loader;
    run.bionic = bionic;
    run.audio = audio;
    run.gles = gles;
    run.jvm = jvm;
    run.classes = classes;
    run.input = input;
    run.window_width = drawable_w;
    run.window_height = drawable_h;
    LoadGameLibraries(run, config);
    // The empty line adds nothing, because LookUpNatives has already printed each absent export.
    if (!LookUpNatives(*loader, run.natives)) FailWithThreadsRunning("");  // the missing ones are printed
    // The JNI environment and activity object are the first two arguments of every native call.
    run.env = jvm->env;
    run.activity = classes->activity_object;
    BootLifecycle(run, config, drawable_w, drawable_h, DepotGuiTierToDirName(profile.gui_tier));
    // The loop start is taken after boot, so frame times do not include start-up; RunFrameLoop
    // never returns.
    RunFrameLoop(run, MonotonicNanoseconds());
}
