#include "zip_fixture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>

#include "proc_status.h"

namespace gamedata_test {

void MakeZip(const std::filesystem::path& out, const std::string& json) {
    const std::filesystem::path spec = out.string() + ".json";
    std::filesystem::create_directories(out.parent_path());
    {
        std::ofstream f(spec);
        f << json;
    }
    int status = RunCommand("'" TVN_PYTHON3 "' '" TVN_MAKE_ZIP "' '" + out.string() + "' < '" + spec.string() + "'");
    std::filesystem::remove(spec);
    ASSERT_EQ(status, 0) << json;
}

int RunCommand(const std::string& command, std::string* output) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof(buf), pipe)) > 0) {
        if (output) output->append(buf, got);
    }
    return pclose(pipe);
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void PutLe16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

HandZip MakeHandZip(const std::string& name, const std::string& data) {
    HandZip z;
    auto& b = z.bytes;
    const auto crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    auto header = [&](size_t size, uint32_t signature) {
        size_t at = b.size();
        b.resize(at + size, 0);
        PutLe32(b, at, signature);
        return at;
    };
    size_t local = header(30, 0x04034B50);
    PutLe32(b, local + 14, crc);
    PutLe32(b, local + 18, static_cast<uint32_t>(data.size()));
    PutLe32(b, local + 22, static_cast<uint32_t>(data.size()));
    PutLe16(b, local + 26, static_cast<uint16_t>(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    b.insert(b.end(), data.begin(), data.end());
    z.central = header(46, 0x02014B50);
    PutLe32(b, z.central + 16, crc);
    PutLe32(b, z.central + 20, static_cast<uint32_t>(data.size()));
    PutLe32(b, z.central + 24, static_cast<uint32_t>(data.size()));
    PutLe16(b, z.central + 28, static_cast<uint16_t>(name.size()));
    PutLe32(b, z.central + 42, static_cast<uint32_t>(local));
    b.insert(b.end(), name.begin(), name.end());
    z.end = header(22, 0x06054B50);
    PutLe16(b, z.end + 8, 1);
    PutLe16(b, z.end + 10, 1);
    PutLe32(b, z.end + 12, static_cast<uint32_t>(z.end - z.central));
    PutLe32(b, z.end + 16, static_cast<uint32_t>(z.central));
    return z;
}

ChildOutcome RunLimited(int resource, rlim_t limit, const std::function<bool(std::string&)>& operation) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit bound{};
        getrlimit(resource, &bound);
        bound.rlim_cur = limit;
        std::string message;
        const bool ok = setrlimit(resource, &bound) == 0 && operation(message);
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
    waitpid(child, &status, 0);
    ChildOutcome outcome;
    outcome.exited = child > 0 && WIFEXITED(status) && !reply.empty();
    outcome.ok = outcome.exited && reply[0] == '1';
    if (outcome.exited) outcome.message = reply.substr(1);
    return outcome;
}

uint64_t VirtualMemoryBytes() {
    const long kib = tvn_test::ProcStatusKb("VmSize:");
    return kib > 0 ? static_cast<uint64_t>(kib) * 1024 : 0;
}

int EndedProcessId() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

}  // namespace gamedata_test
