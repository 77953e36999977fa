#include "test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tvn_test {

TempDir::TempDir() {
    std::string base = std::filesystem::temp_directory_path() / "tvn-test-XXXXXX";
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

}  // namespace tvn_test
