// The device identifier: offline constant, the stored first line, a new identifier stored
// privately and atomically, and one identifier per run when it cannot be stored.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "java_classes/device_uid.h"
#include "settings/config.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using tvn_test::ReadFileText;
using tvn_test::TempDir;
using tvn_test::WriteFileText;

// "tvnpc-" and 32 lower-case hexadecimal digits.
bool IsGenerated(const std::string& uid) {
    // 38 is the 6-character prefix plus 32 digits. rfind(prefix, 0) == 0 is a starts-with test,
    // and find_first_not_of from index 6 rejects upper-case or non-hex characters after the
    // prefix.
    return uid.size() == 38 && uid.rfind("tvnpc-", 0) == 0 &&
           uid.find_first_not_of("0123456789abcdef", 6) == std::string::npos;
}

// A fresh temporary folder per test. online_mode is turned on because the offline path never
// touches the file. The "user" folder itself is not created, so the first store has to create it.
struct UidFolder {
    TempDir temp;
    PcConfig config;
    fs::path file;
    UidFolder() {
        config.online_mode = true;
        config.userdata_dir = (temp / "user").string();
        file = temp / "user" / "device_uid.txt";
    }
};

// Offline, the fixed identifier comes back and the user folder is not even created.
TEST(DeviceUid, OfflineTheConstantAndNoFile) {
    UidFolder f;
    f.config.online_mode = false;
    EXPECT_EQ(GetOrCreateDeviceUid(f.config), "vehaw-ljuxytj-9144");
    EXPECT_FALSE(fs::exists(f.temp / "user"));
}

// A first call generates, stores with a trailing newline and owner-only permissions. A second call
// reads the file without rewriting it (same write time). A single directory entry shows the
// temporary file was renamed into place.
TEST(DeviceUid, ANewIdentifierIsStoredPrivatelyAndAnsweredAgain) {
    UidFolder f;
    const std::string uid = GetOrCreateDeviceUid(f.config);
    EXPECT_TRUE(IsGenerated(uid)) << uid;
    EXPECT_EQ(ReadFileText(f.file), uid + "\n");
    struct stat st {};
    ASSERT_EQ(stat(f.file.c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits, dropping the file-type bits from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto written = fs::last_write_time(f.file);
    EXPECT_EQ(GetOrCreateDeviceUid(f.config), uid);
    EXPECT_EQ(fs::last_write_time(f.file), written);
    EXPECT_EQ(std::distance(fs::directory_iterator(f.temp / "user"), fs::directory_iterator{}), 1)
        << "no temporary file left behind";
}

// From the table: trailing spaces and carriage returns are trimmed, leading spaces are kept, and
// only the first line counts. "ABCDEFGH" (8 characters) survives while "ABCDEFG" (7) is replaced.
// An empty first line is replaced even when a later line would qualify.
TEST(DeviceUid, TheStoredFirstLineDecides) {
    const struct {
        const char* content;
        const char* kept;  // null: replaced by a new identifier
    } cases[] = {
        {"ABCDEFGH\r\n", "ABCDEFGH"},
        {"ABCDEFGH", "ABCDEFGH"},
        {"  ABCDEFGH\nsecond line", "  ABCDEFGH"},
        {"ABCDEFGH \r \n", "ABCDEFGH"},
        {"ABCDEFG \n", nullptr},
        {"ABCDEFG\r\r\n", nullptr},
        {"\n", nullptr},
        {"", nullptr},
        {"\nABCDEFGHIJ\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        UidFolder f;
        fs::create_directories(f.file.parent_path());
        WriteFileText(f.file, c.content);
        const std::string uid = GetOrCreateDeviceUid(f.config);
        if (c.kept) {
            EXPECT_EQ(uid, c.kept);
            // A kept identifier leaves the file byte for byte as it was, including its line ending
            // and any second line.
            EXPECT_EQ(ReadFileText(f.file), c.content);
        } else {
            EXPECT_TRUE(IsGenerated(uid)) << uid;
            EXPECT_EQ(ReadFileText(f.file), uid + "\n");
        }
    }
}

// A 100000-character first line with no newline is replaced, while a 200-character line is kept.
// So the length limit lies somewhere between the two.
TEST(DeviceUid, AFirstLineLongerThanAnIdentifierIsReplaced) {
    UidFolder f;
    fs::create_directories(f.file.parent_path());
    WriteFileText(f.file, std::string(100000, 'x'));
    const std::string uid = GetOrCreateDeviceUid(f.config);
    EXPECT_TRUE(IsGenerated(uid)) << uid;
    WriteFileText(f.file, std::string(200, 'y') + "\n");
    EXPECT_EQ(GetOrCreateDeviceUid(f.config), std::string(200, 'y'));
}

// A qualifying identifier is read through the link, and the link and its target stay as they are.
// A rejected one makes the new identifier replace the link with a regular file, while the target
// keeps its old text.
TEST(DeviceUid, ALinkIsReadThroughButNeverWrittenThrough) {
    UidFolder f;
    fs::create_directories(f.file.parent_path());
    const fs::path target = f.temp / "elsewhere.txt";
    for (const char* content : {"QUALIFYING-ID\n", "short\n"}) {
        SCOPED_TRACE(content);
        WriteFileText(target, content);
        fs::remove(f.file);
        fs::create_symlink(target, f.file);
        const std::string uid = GetOrCreateDeviceUid(f.config);
        EXPECT_EQ(ReadFileText(target), content);
        if (std::string(content) == "QUALIFYING-ID\n") {
            EXPECT_EQ(uid, "QUALIFYING-ID");
            EXPECT_TRUE(fs::is_symlink(f.file));
            EXPECT_EQ(GetOrCreateDeviceUid(f.config), uid);
        } else {
            EXPECT_TRUE(IsGenerated(uid)) << uid;
            EXPECT_FALSE(fs::is_symlink(f.file));
            EXPECT_EQ(ReadFileText(f.file), uid + "\n");
        }
    }
    // A link to something that is no regular file counts as no file.
    fs::remove(f.file);
    // A link pointing at a directory is treated like a missing file, and the link is replaced by a
    // regular file.
    fs::create_symlink(f.temp.path(), f.file);
    EXPECT_TRUE(IsGenerated(GetOrCreateDeviceUid(f.config)));
    EXPECT_FALSE(fs::is_symlink(f.file));
}

// Two ways storing fails: a read-only user folder, or a plain file sitting where the folder should
// be. Both calls in the run answer the same generated identifier, stderr gets exactly one warning
// line for the two calls, and no file appears.
TEST(DeviceUid, AnUnwritableFolderGivesOneIdentifierForTheRun) {
    for (const bool read_only : {true, false}) {
        // Root ignores permission bits, so the read-only case would not fail for root and is
        // skipped.
        if (read_only && geteuid() == 0) continue;  // permissions do not bind root
        UidFolder f;
        if (read_only) {
            fs::create_directories(f.file.parent_path());
            fs::permissions(f.file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
        } else {
            WriteFileText(f.file.parent_path(), "a file where the folder should be");
        }
        testing::internal::CaptureStderr();
        const std::string first = GetOrCreateDeviceUid(f.config);
        EXPECT_TRUE(IsGenerated(first)) << first;
        EXPECT_EQ(GetOrCreateDeviceUid(f.config), first);
        const std::string warnings = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;
        EXPECT_FALSE(fs::exists(f.file));
        // Write permission is given back so the temporary folder can be removed afterwards.
        if (read_only) fs::permissions(f.file.parent_path(), fs::perms::owner_all);
    }
}

// Eight threads race on the very first call. All must answer the same identifier, and that
// identifier is the one stored.
TEST(DeviceUid, FirstCallsOnSeveralThreadsAgree) {
    UidFolder f;
    std::vector<std::string> answers(8);
    std::vector<std::thread> threads;
    for (auto& answer : answers) threads.emplace_back([&f, &answer] { answer = GetOrCreateDeviceUid(f.config); });
    for (auto& thread : threads) thread.join();
    for (const auto& answer : answers) EXPECT_EQ(answer, answers[0]);
    EXPECT_EQ(ReadFileText(f.file), answers[0] + "\n");
}

// An empty userdata_dir makes the file land in the current folder. The test moves there and moves
// back before its expectations, so a failure cannot leave the working folder changed for later
// tests.
TEST(DeviceUid, AnEmptyUserFolderMeansTheCurrentFolder) {
    UidFolder f;
    const fs::path previous = fs::current_path();
    fs::current_path(f.temp.path());
    f.config.userdata_dir.clear();
    const std::string uid = GetOrCreateDeviceUid(f.config);
    fs::current_path(previous);
    EXPECT_EQ(ReadFileText(f.temp / "device_uid.txt"), uid + "\n");
    EXPECT_FALSE(fs::exists(f.temp / "user"));
}

}  // namespace
