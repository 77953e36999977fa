#include "test_support.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tvn_test {

namespace {

namespace fs = std::filesystem;

// Names the run's folder to the processes a test program starts, death-test children that
// start the program anew among them.
constexpr const char* kRunFolderVariable = "TVN_TEST_RUN_DIR";

// The folder that holds every temporary folder of one run of a test program. The process that
// made it removes it when it ends; its children (a death test's child dies before its own
// folders' destructors run, and so may a process a test starts) make theirs in it as well, so
// that what they leave goes with it.
class RunFolder {
public:
    RunFolder() {
        const char* inherited = std::getenv(kRunFolderVariable);
        std::error_code ec;
        if (inherited && *inherited && fs::is_directory(inherited, ec)) {
            path_ = inherited;
            return;
        }
        std::string base = fs::temp_directory_path() / "tvn-test-XXXXXX";
        if (!mkdtemp(base.data())) throw std::runtime_error("mkdtemp failed");
        path_ = base;
        owner_ = getpid();
        setenv(kRunFolderVariable, base.c_str(), 1);
    }
    ~RunFolder() {
        // A forked child that ends through exit() runs this too: the folder is not its own.
        if (owner_ != getpid()) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
        unsetenv(kRunFolderVariable);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    pid_t owner_ = 0;
};

const fs::path& RunFolderPath() {
    static const RunFolder run;
    return run.path();
}

// Made before the first test, so that a death test's child, forked or started anew, finds it.
class RunFolderEnvironment : public testing::Environment {
public:
    void SetUp() override { RunFolderPath(); }
};

[[maybe_unused]] testing::Environment* const g_run_folder =
    testing::AddGlobalTestEnvironment(new RunFolderEnvironment);

}  // namespace

TempDir::TempDir() {
    std::string base = RunFolderPath() / "XXXXXX";
    if (!mkdtemp(base.data())) throw std::runtime_error("mkdtemp failed");
    path_ = base;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string GuestLibPath(const std::string& name) {
    return std::string(TVN_GUEST_DIR) + "/lib" + name + ".so";
}

std::string ReadFileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFileText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

ChildOutcome RunInChild(const std::function<bool(std::string&)>& operation) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        std::string message;
        const bool ok = operation(message);
        const std::string reply = (ok ? "1" : "0") + message;
        ssize_t ignored = write(pipe_fds[1], reply.data(), reply.size());
        (void)ignored;
        _exit(0);
    }
    close(pipe_fds[1]);
    std::string reply;
    char buf[4096];
    ssize_t got;
    while ((got = read(pipe_fds[0], buf, sizeof(buf))) > 0) reply.append(buf, static_cast<size_t>(got));
    close(pipe_fds[0]);
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    ChildOutcome outcome;
    outcome.exited = child > 0 && WIFEXITED(status) && !reply.empty();
    outcome.ok = outcome.exited && reply[0] == '1';
    if (outcome.exited) outcome.message = reply.substr(1);
    return outcome;
}

int EndedProcessId() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

bool FatRefusesCharacterIn(std::string_view name) {
    for (const char c : name) {
        if ((c >= 0x01 && c < 0x20) || std::string_view("\"*:<>?\\|").find(c) != std::string_view::npos) return true;
    }
    return false;
}

bool HonourFilePermissions() {
    if (geteuid() != 0) return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        data[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
    }
    return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace tvn_test
