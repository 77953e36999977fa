/*
 * Launches the program under test in a child process and collects how it ended. DemoSetup builds a
 * temporary folder with a settings file that points at the demo's read-only files, optionally with
 * a private copy of the libraries using a chosen game library. RunDemo adds the program path, that
 * settings file and an environment for disk audio, software rendering and private caches.
 * RunProgram then spawns it, optionally under xvfb-run, sends its output to a temporary file and
 * enforces a timeout; Describe and LinesWith shape the result for assertions.
 */
#include "demo_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

extern char** environ;

namespace tvn_test {

namespace fs = std::filesystem;

DemoSetup::DemoSetup(const std::string& game_library) {
    const fs::path demo = TVN_DEMO_DIR;
    ini = tmp / "tvn_pc.ini";
    userdata = tmp / "userdata";
    audio_capture = tmp / "audio.raw";
    work_bins = demo / "work_bins";
    // With a named library, the libraries are copied into tmp so the demo's shared folder is left
    // untouched; otherwise the demo's own work_bins is used as it is.
    if (!game_library.empty()) {
        work_bins = tmp / "work_bins";
        fs::create_directories(work_bins);
        for (const char* lib : {"libc++_shared.so", "libfmodex.so"}) fs::copy_file(demo / "work_bins" / lib, work_bins / lib);
        fs::copy_file(GuestLibPath(game_library), work_bins / "libTorvane.so");
    }
    // This is written last, once work_bins is final, because IniText reads it.
    WriteFileText(ini, IniText());
}

std::string DemoSetup::IniText() const {
    const fs::path demo = TVN_DEMO_DIR;
    return "[display]\nwindow_mode=windowed\nwidth=1280\nheight=720\n\n[paths]\napk_path=" +
           (demo / "demo.apk").string() + "\nreadonly_files_dir=" + (demo / "files").string() +
           "\nuserdata_dir=" + userdata.string() + "\nwork_bins_dir=" + work_bins.string() + "\n";
}

ProgramResult RunProgram(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                         bool with_display, int timeout_seconds) {
    ProgramResult result;
    // mkstemp replaces XXXXXX in place and opens the file; the child's stdout and stderr both go
    // to it, so they interleave in one text.
    std::string out_template = fs::temp_directory_path() / "tvn_demo_run_XXXXXX";
    const int out_fd = mkstemp(out_template.data());
    // The server's cookie in a file of ours: xvfb-run then makes no folder of its own, whose
    // removal failing now and then under load turned the program's exit code into its own 5.
    const std::string auth_file = out_template + ".Xauthority";
    std::vector<std::string> argv;
    // -a makes xvfb-run pick a free display number, and -s passes the screen size to the server.
    if (with_display) argv = {"xvfb-run", "-a", "-f", auth_file, "-s", "-screen 0 1920x1080x24"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argv_c;
    for (auto& a : argv) argv_c.push_back(a.data());
    argv_c.push_back(nullptr);

    std::map<std::string, std::string> merged;
    // Starts from this process's environment; entries without '=' are dropped.
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        const size_t eq = kv.find('=');
        if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // Without a display of its own the child must not reach the caller's X server, so DISPLAY is
    // removed before env is applied; env can still set it again.
    if (!with_display) merged.erase("DISPLAY");
    for (const auto& [k, v] : env) merged[k] = v;
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
    std::vector<char*> env_c;
    for (auto& s : env_strings) env_c.push_back(s.data());
    env_c.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // its own group, so a timeout ends all of it
    // Group 0 makes the child's group id equal its pid, which lets kill(-pid) below reach every
    // process in the group.
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv_c[0], &actions, &attr, argv_c.data(), env_c.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawned == 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
        int status = 0;
        // Polls every 20 ms instead of blocking, so the deadline can be checked between polls.
        for (;;) {
            const pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) break;
            if (std::chrono::steady_clock::now() > deadline) {
                result.timed_out = true;
                // Kills the whole group, not only its leader, then waits for the leader so status
                // gets filled.
                kill(-pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // exit_code stays -1 when spawning failed or a signal ended the child.
        if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
    }
    close(out_fd);
    // The output is read by name after the child has ended, then both temporary files are removed,
    // including the cookie file xvfb-run may have written.
    result.output = ReadFileText(out_template);
    unlink(out_template.c_str());
    unlink(auth_file.c_str());
    return result;
}

ProgramResult RunDemo(const DemoSetup& setup, std::vector<std::string> args, std::map<std::string, std::string> env,
                      const std::string& display) {
    args.insert(args.begin(), {TVN_PC_BINARY, "--config", setup.ini.string()});
    // emplace keeps any value the caller already put in env; only DISPLAY below overrides.
    env.emplace("SDL_AUDIODRIVER", "disk");
    env.emplace("SDL_DISKAUDIOFILE", setup.audio_capture.string());
    env.emplace("SDL_VIDEODRIVER", "x11");
    env.emplace("XDG_RUNTIME_DIR", setup.tmp.str());
    env.emplace("MESA_SHADER_CACHE_DISABLE", "true");
    env.emplace("GALLIUM_DRIVER", "llvmpipe");
    env.emplace("LP_NUM_THREADS", "2");
    env.emplace("XDG_CACHE_HOME", (setup.tmp / "cache").string());
    if (!display.empty()) env["DISPLAY"] = display;
    // A private Xvfb is used exactly when no display was named.
    return RunProgram(args, env, display.empty());
}

std::string Describe(const ProgramResult& r) {
    return "exit=" + std::to_string(r.exit_code) + " signal=" + std::to_string(r.term_signal) +
           (r.timed_out ? " TIMED OUT" : "") + "\n" + r.output;
}

std::vector<std::string> LinesWith(const std::string& text, const std::string& needle) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Splits on '\n' only. An empty needle matches every line, which gives all the lines.
    for (std::string line; std::getline(in, line);) {
        if (line.find(needle) != std::string::npos) lines.push_back(line);
    }
    return lines;
}

}  // namespace tvn_test
