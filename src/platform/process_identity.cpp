#include "platform/process_identity.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/marked_names.h"

namespace {

constexpr std::string_view kTag = "tvn maker ";

// The start of a small file of /proc; nullopt with errno when it cannot be read.
std::optional<std::string> ReadProcFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char text[1024];
    ssize_t got;
    while ((got = read(fd, text, sizeof(text))) < 0 && errno == EINTR) {
    }
    const int error = errno;
    close(fd);
    if (got < 0) {
        errno = error;
        return std::nullopt;
    }
    return std::string(text, static_cast<size_t>(got));
}

// The namespace a link of /proc/self/ns names, as "<device>:<inode>"; "-" where the kernel has
// no such namespace.
std::optional<std::string> NamespaceOf(const char* kind) {
    struct stat status {};
    if (stat((std::string("/proc/self/ns/") + kind).c_str(), &status) != 0) {
        if (errno == ENOENT) return "-";
        return std::nullopt;
    }
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

// The fields of /proc/<pid>/stat after the command name, whose parentheses may hold anything.
std::vector<std::string_view> StatFields(std::string_view stat) {
    std::vector<std::string_view> fields;
    const size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return fields;
    stat.remove_prefix(close + 1);
    while (!stat.empty()) {
        const size_t start = stat.find_first_not_of(" \n");
        if (start == std::string_view::npos) break;
        const size_t end = stat.find_first_of(" \n", start);
        fields.push_back(stat.substr(start, end - start));
        if (end == std::string_view::npos) break;
        stat.remove_prefix(end);
    }
    return fields;
}

// Field 3 (the state) comes first; field 22, the start time in clock ticks since boot, 20th.
constexpr size_t kStateField = 0;
constexpr size_t kStartTimeField = 19;

struct Identity {
    std::string machine;  // the ids as this program names them (AppSpecificId), never themselves
    std::string boot;
    std::string pid_namespace;
    std::string time_namespace;
    uint64_t start_time = 0;
    // This process's own: the ids as read, never written anywhere. Lock files of an earlier
    // version hold them so, which tells that version's lock files of this machine and boot.
    std::string raw_machine;
    std::string raw_boot;
};

std::optional<Identity> Parse(std::string_view text) {
    if (text.substr(0, kTag.size()) != kTag) return std::nullopt;
    text.remove_prefix(kTag.size());
    std::vector<std::string_view> parts;
    for (size_t space; (space = text.find(' ')) != std::string_view::npos; text.remove_prefix(space + 1)) {
        parts.push_back(text.substr(0, space));
    }
    if (text.empty() || text.back() != '\n') return std::nullopt;
    parts.push_back(text.substr(0, text.size() - 1));
    Identity identity;
    if (parts.size() != 5 || !ParseNumber(parts[4], identity.start_time)) return std::nullopt;
    identity.machine = parts[0];
    identity.boot = parts[1];
    identity.pid_namespace = parts[2];
    identity.time_namespace = parts[3];
    return identity;
}

std::string Format(const Identity& identity) {
    return std::string(kTag) + identity.machine + " " + identity.boot + " " + identity.pid_namespace + " " + identity.time_namespace + " " +
           std::to_string(identity.start_time) + "\n";
}

// The first line of a small file, when it is one word.
std::optional<std::string> FirstWord(const std::string& path) {
    const auto text = ReadProcFile(path);
    if (!text) return std::nullopt;
    std::string word = text->substr(0, text->find('\n'));
    if (word.empty() || word.find(' ') != std::string::npos) return std::nullopt;
    return word;
}

using Id128 = std::array<unsigned char, 16>;

// A 128-bit id as 32 hex digits, with or without the dashes of a UUID.
std::optional<Id128> ParseId(std::string_view text) {
    Id128 id{};
    size_t digits = 0;
    for (const char c : text) {
        if (c == '-') continue;
        const int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                          : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (value < 0 || digits == 32) return std::nullopt;
        id[digits / 2] = static_cast<unsigned char>(id[digits / 2] << 4 | value);
        ++digits;
    }
    if (digits != 32) return std::nullopt;
    return id;
}

// This program's own application id, the message of its app-specific ids.
constexpr Id128 kApplicationId = {0x03, 0x19, 0x86, 0xa0, 0x7b, 0xa3, 0x4a, 0x35,
                                  0xb2, 0xc9, 0x27, 0xce, 0xf2, 0x37, 0x9b, 0x14};

// The id as this program alone names it, as machine-id(5) asks: an HMAC-SHA256 keyed by the id
// over the application id, cut to 128 bits and marked a version 4 UUID (as systemd's
// app-specific ids are), in 32 hex digits. Equal ids give equal hashes, and the id cannot be
// read back from its hash; nullopt when text is no id.
std::optional<std::string> AppSpecificId(std::string_view text) {
    const std::optional<Id128> id = ParseId(text);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!id || !HMAC(EVP_sha256(), id->data(), static_cast<int>(id->size()), kApplicationId.data(),
                     kApplicationId.size(), mac, &size) || size < 16) {
        return std::nullopt;
    }
    mac[6] = static_cast<unsigned char>((mac[6] & 0x0F) | 0x40);
    mac[8] = static_cast<unsigned char>((mac[8] & 0x3F) | 0x80);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < 16; ++i) {
        hex += kDigits[mac[i] >> 4];
        hex += kDigits[mac[i] & 0x0F];
    }
    return hex;
}

// This machine's id as this program names it, "-" when it has none to read (a folder others
// share may hold lock files of other machines, whose boots are not this machine's); raw
// receives the id as read.
std::string MachineId(std::string& raw) {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        const auto id = FirstWord(path);
        if (const auto hashed = id ? AppSpecificId(*id) : std::nullopt) {
            raw = *id;
            return *hashed;
        }
    }
    return "-";
}

// This process's identity, read afresh.
std::optional<Identity> ReadThisProcess() {
    // /proc mounted for another pid namespace would answer for other processes than ours.
    char self[32] = {};
    if (readlink("/proc/self", self, sizeof(self) - 1) <= 0 || std::to_string(getpid()) != self) return std::nullopt;
    const auto boot_id = FirstWord("/proc/sys/kernel/random/boot_id");
    const auto boot = boot_id ? AppSpecificId(*boot_id) : std::nullopt;
    const auto stat = ReadProcFile("/proc/self/stat");
    const auto pid_namespace = NamespaceOf("pid");
    const auto time_namespace = NamespaceOf("time");
    if (!boot || !stat || !pid_namespace || !time_namespace) return std::nullopt;
    Identity identity;
    identity.machine = MachineId(identity.raw_machine);
    identity.boot = *boot;
    identity.raw_boot = *boot_id;
    const std::vector<std::string_view> fields = StatFields(*stat);
    if (fields.size() <= kStartTimeField ||
        !ParseNumber(fields[kStartTimeField], identity.start_time)) {
        return std::nullopt;
    }
    identity.pid_namespace = *pid_namespace;
    identity.time_namespace = *time_namespace;
    return identity;
}

// The same, kept for as long as this process has its id (a forked child reads its own).
std::optional<Identity> ThisProcess() {
    static std::mutex s_mutex;
    static pid_t s_pid = 0;
    static std::optional<Identity> s_identity;
    std::lock_guard guard(s_mutex);
    if (s_pid != getpid()) {
        s_identity = ReadThisProcess();
        s_pid = getpid();
    }
    return s_identity;
}

}  // namespace

std::string ThisProcessIdentity() {
    const std::optional<Identity> identity = ThisProcess();
    return identity ? Format(*identity) : std::string();
}

namespace {

// The identity a lock file holds, as this process compares it: the ids an earlier version
// wrote as they are, where they are this machine's and this boot's, named as now.
std::optional<Identity> MakerOf(std::string_view text, const Identity& self) {
    std::optional<Identity> maker = Parse(text);
    if (!maker) return maker;
    if (!self.raw_machine.empty() && maker->machine == self.raw_machine) maker->machine = self.machine;
    if (maker->boot == self.raw_boot) maker->boot = self.boot;
    return maker;
}

bool OtherNamespaces(const Identity& maker, const Identity& self) {
    return maker.pid_namespace != self.pid_namespace || maker.time_namespace != self.time_namespace;
}

}  // namespace

MakerState JudgeMaker(uint64_t pid, std::string_view text) {
    const std::optional<Identity> self = ThisProcess();
    const std::optional<Identity> maker = self ? MakerOf(text, *self) : std::nullopt;
    if (!maker || pid == 0 || pid > static_cast<uint64_t>(INT32_MAX)) return MakerState::Unknown;
    // Every process of an earlier boot of this machine has ended; another machine's may run.
    if (maker->boot != self->boot) {
        return maker->machine == self->machine && self->machine != "-" ? MakerState::Gone : MakerState::Unknown;
    }
    if (OtherNamespaces(*maker, *self)) {
        return MakerState::Unknown;  // its id, or its start time, would mean another process here
    }
    if (pid == static_cast<uint64_t>(getpid())) {
        return maker->start_time == self->start_time ? MakerState::ThisOne : MakerState::Gone;
    }
    const auto stat = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return errno == ENOENT || errno == ESRCH ? MakerState::Gone : MakerState::Unknown;
    const std::vector<std::string_view> fields = StatFields(*stat);
    uint64_t start_time = 0;
    if (fields.size() <= kStartTimeField || !ParseNumber(fields[kStartTimeField], start_time)) {
        return MakerState::Unknown;
    }
    // Another process that got the id since, or the maker dead but not yet reaped.
    if (start_time != maker->start_time || fields[kStateField] == "Z" || fields[kStateField] == "X") {
        return MakerState::Gone;
    }
    return MakerState::Runs;
}

std::string WhereMakerRuns(std::string_view text) {
    const std::optional<Identity> self = ThisProcess();
    const std::optional<Identity> maker = self ? MakerOf(text, *self) : std::nullopt;
    if (!maker) return {};
    if (maker->boot != self->boot) {
        const bool known = maker->machine != "-" && self->machine != "-";
        return known && maker->machine != self->machine ? "on another machine" : "";
    }
    // One boot is one kernel: the same machine.
    return OtherNamespaces(*maker, *self) ? "in another container on this machine" : "";
}
