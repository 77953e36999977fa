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

namespace {

// The reply a child sent through fd, read to its end, and how the child ended.
ChildOutcome Outcome(pid_t child, int fd) {
    std::string reply;
    char buf[4096];
    ssize_t got;
    while ((got = read(fd, buf, sizeof(buf))) > 0) reply.append(buf, static_cast<size_t>(got));
    close(fd);
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    ChildOutcome outcome;
    outcome.exited = child > 0 && WIFEXITED(status) && !reply.empty();
    outcome.ok = outcome.exited && reply[0] == '1';
    if (outcome.exited) outcome.message = reply.substr(1);
    return outcome;
}

}  // namespace

ChildOutcome RunInChild(const std::function<bool(std::string&)>& operation) {
    return RunInChildrenAtOnce({operation}).front();
}

std::vector<ChildOutcome> RunInChildrenAtOnce(const std::vector<std::function<bool(std::string&)>>& operations) {
    int ready[2], go[2];
    if (pipe(ready) != 0) return std::vector<ChildOutcome>(operations.size());
    if (pipe(go) != 0) {
        close(ready[0]);
        close(ready[1]);
        return std::vector<ChildOutcome>(operations.size());
    }
    std::fflush(nullptr);
    std::vector<std::pair<pid_t, int>> children;  // each child and the end of its reply pipe
    for (const auto& operation : operations) {
        int reply_fds[2];
        if (pipe(reply_fds) != 0) {
            children.emplace_back(-1, -1);
            continue;
        }
        const pid_t child = fork();
        if (child == 0) {
            close(reply_fds[0]);
            close(ready[0]);
            close(go[1]);
            std::signal(SIGXFSZ, SIG_IGN);
            char byte = 0;
            ssize_t ignored = write(ready[1], &byte, 1);
            ignored = read(go[0], &byte, 1);  // until every child is there
            std::string message;
            const bool ok = operation(message);
            const std::string reply = (ok ? "1" : "0") + message;
            ignored = write(reply_fds[1], reply.data(), reply.size());
            (void)ignored;
            _exit(0);
        }
        close(reply_fds[1]);
        children.emplace_back(child, reply_fds[0]);
    }
    close(ready[1]);
    close(go[0]);
    char byte = 0;
    for (const auto& [child, fd] : children) {
        if (child > 0 && read(ready[0], &byte, 1) != 1) break;  // a child that died before its start
    }
    close(ready[0]);
    close(go[1]);  // every child starts
    std::vector<ChildOutcome> outcomes;
    for (const auto& [child, fd] : children) outcomes.push_back(fd >= 0 ? Outcome(child, fd) : ChildOutcome{});
    return outcomes;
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
