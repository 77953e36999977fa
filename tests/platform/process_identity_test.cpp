#include "platform/process_identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// This process's identity with some of its words replaced: "tvn maker <machine> <boot> <pid
// namespace> <time namespace> <start time>".
std::string IdentityWith(const std::string& machine, const std::string& boot, const std::string& pid_namespace) {
    std::istringstream words(ThisProcessIdentity());
    std::vector<std::string> parts;
    for (std::string word; words >> word;) parts.push_back(word);
    EXPECT_EQ(parts.size(), 7u);
    if (parts.size() != 7) return {};
    if (!machine.empty()) parts[2] = machine;
    if (!boot.empty()) parts[3] = boot;
    if (!pid_namespace.empty()) parts[4] = pid_namespace;
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : " ") + part;
    return text + "\n";
}

TEST(ProcessIdentity, AMakerIsGoneOnlyWhereThisProcessCanTell) {
    ASSERT_FALSE(ThisProcessIdentity().empty());
    const std::string other_boot = "00000000-0000-0000-0000-000000000000";
    const auto pid = static_cast<uint64_t>(getpid());
    struct Case {
        const char* what;
        std::string identity;
        MakerState expected;
    } cases[] = {
        {"this process", IdentityWith("", "", ""), MakerState::ThisOne},
        {"an earlier boot of this machine", IdentityWith("", other_boot, ""), MakerState::Gone},
        // A folder on a shared file system: the other machine's job may run.
        {"another machine's boot", IdentityWith("another-machine", other_boot, ""), MakerState::Unknown},
        {"another pid namespace", IdentityWith("", "", "1:2"), MakerState::Unknown},
        {"no identity", "", MakerState::Unknown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JudgeMaker(pid, c.identity), c.expected) << c.what;
    }
}

}  // namespace
