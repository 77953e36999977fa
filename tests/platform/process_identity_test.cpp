#include "platform/process_identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/job_locks.h"
#include "test_support.h"

namespace {

// This process's identity with some of its words replaced: "tvn maker <machine> <boot> <pid
// namespace> <time namespace> <start time>".
std::string IdentityWith(const std::string& machine, const std::string& boot, const std::string& pid_namespace,
                         const std::string& start_time = "") {
    std::istringstream words(ThisProcessIdentity());
    std::vector<std::string> parts;
    for (std::string word; words >> word;) parts.push_back(word);
    EXPECT_EQ(parts.size(), 7u);
    if (parts.size() != 7) return {};
    if (!machine.empty()) parts[2] = machine;
    if (!boot.empty()) parts[3] = boot;
    if (!pid_namespace.empty()) parts[4] = pid_namespace;
    if (!start_time.empty()) parts[6] = start_time;
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : " ") + part;
    return text + "\n";
}

// The start time of process pid in clock ticks since boot (field 22 of its stat).
std::string StartTimeOf(pid_t pid) {
    const std::string stat = tvn_test::ReadFileText("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    return field;
}

// The hex digits of text in lower case, all else dropped: an id in any case or format.
std::string HexDigits(const std::string& text) {
    std::string digits;
    for (const char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += static_cast<char>(std::tolower(c));
    }
    return digits;
}

// The first line of a file, empty when it cannot be read.
std::string FirstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

}  // namespace

TEST(ProcessIdentity, AMakerIsGoneOnlyWhereThisProcessCanTell) {
    ASSERT_FALSE(ThisProcessIdentity().empty());
    // An earlier version wrote the ids as they are.
    const std::string machine = FirstLine("/etc/machine-id").empty() ? FirstLine("/var/lib/dbus/machine-id")
                                                                     : FirstLine("/etc/machine-id");
    const std::string boot = FirstLine("/proc/sys/kernel/random/boot_id");
    const std::string other_boot = "5d41402abc4b2a76b9719d911017c592";
    const auto pid = static_cast<uint64_t>(getpid());
    const auto parent = static_cast<uint64_t>(getppid());
    const std::string parent_start = StartTimeOf(getppid());
    struct Case {
        const char* what;
        uint64_t pid;
        std::string identity;
        MakerState expected;
    } cases[] = {
        {"this process", pid, IdentityWith("", "", ""), MakerState::ThisOne},
        {"another process of this boot that runs", parent, IdentityWith("", "", "", parent_start), MakerState::Runs},
        {"a process of this boot that ended", static_cast<uint64_t>(tvn_test::EndedProcessId()),
         IdentityWith("", "", ""), MakerState::Gone},
        {"an earlier process under this one's id", pid, IdentityWith("", "", "", "1"), MakerState::Gone},
        {"an earlier boot of this machine", parent, IdentityWith("", other_boot, ""), MakerState::Gone},
        // A folder on a shared file system: the other machine's job may run.
        {"another machine's boot", parent, IdentityWith("9e107d9d372bb6826bd81d3542a419d6", other_boot, ""),
         MakerState::Unknown},
        {"another pid namespace", parent, IdentityWith("", "", "1:2", parent_start), MakerState::Unknown},
        {"an earlier version's process of this boot that runs", parent, IdentityWith(machine, boot, "", parent_start),
         MakerState::Runs},
        {"an earlier version's process of this boot that ended", static_cast<uint64_t>(tvn_test::EndedProcessId()),
         IdentityWith(machine, boot, ""), MakerState::Gone},
        {"an earlier version's process of an earlier boot", parent, IdentityWith(machine, other_boot, ""),
         MakerState::Gone},
        {"no identity", parent, "", MakerState::Unknown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JudgeMaker(c.pid, c.identity), c.expected) << c.what;
    }
}

// machine-id(5): a program never shows the machine id itself, only a hash keyed by it and
// specific to the program; the same for the boot id. Neither appears in a lock file, in any
// case or format.
TEST(ProcessIdentity, ALockFileNamesNeitherTheMachineIdNorTheBootId) {
    std::string machine = FirstLine("/etc/machine-id");
    if (machine.empty()) machine = FirstLine("/var/lib/dbus/machine-id");
    const std::string boot = FirstLine("/proc/sys/kernel/random/boot_id");
    ASSERT_EQ(HexDigits(boot).size(), 32u);
    tvn_test::TempDir dir;
    JobHold job, reading;
    ASSERT_TRUE(HoldJob(dir.path(), job));
    ASSERT_TRUE(ClaimFolder(dir.path(), FolderAccess::Read, reading));
    size_t locks = 0;
    for (const auto& lock : std::filesystem::directory_iterator(dir.path())) {
        const std::string content = tvn_test::ReadFileText(lock.path());
        ASSERT_FALSE(content.empty()) << lock.path();
        ++locks;
        for (const std::string& id : {machine, boot}) {
            if (HexDigits(id).size() != 32) continue;  // no machine id here
            EXPECT_EQ(HexDigits(content).find(HexDigits(id)), std::string::npos) << content;
            // Nor its 16 bytes as they are.
            std::string bytes;
            const std::string hex = HexDigits(id);
            for (size_t i = 0; i < hex.size(); i += 2) {
                bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            }
            EXPECT_EQ(content.find(bytes), std::string::npos);
        }
    }
    EXPECT_EQ(locks, 2u);  // the job's and the reading claim
}
