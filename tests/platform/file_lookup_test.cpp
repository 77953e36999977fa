// The one rule for a failed look-up: only ENOENT, ENOTDIR or a listing that holds nothing
// the file system could take for the name prove it absent.
#include "platform/file_lookup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "test_support.h"

namespace fs = std::filesystem;
using tvn_test::WriteFileText;

namespace {

const char* PresenceName(Presence presence) {
    return presence == Presence::There ? "there" : presence == Presence::Missing ? "missing" : "unknown";
}

// Looks path up with the error given answered for it (0: the file system answers).
Presence LookUpAnswering(const fs::path& path, int error) {
    // Only the exact path gets the chosen error. Every other path, such as the parent folder's
    // listing, gets 0 and so the real file system's answer.
    SetLookupErrorForTesting([&](const fs::path& looked_up) { return looked_up == path ? error : 0; });
    struct stat status {};
    const Presence found = LookUp(path, status);
    // Clearing the hook means later look-ups and tests see the real file system again. Nothing
    // between setting and clearing can return early.
    SetLookupErrorForTesting({});
    return found;
}

}  // namespace

TEST(FileLookup, AFailedLookUpProvesAbsenceOnlyByENOENTOrTheListing) {
    tvn_test::TempDir dir;
    WriteFileText(dir / "Save.dat", "save");
    // k.dat gives the Kelvin-sign case a listing entry that the file system could take for that
    // name.
    WriteFileText(dir / "k.dat", "k");
    WriteFileText(dir / "plain", "a file, not a folder");
    // 256 bytes is one more than Linux allows in a single name.
    const std::string too_long(256, 'n');
    struct Case {
        const char* what;
        std::string name;  // below dir
        int error;         // answered for it; 0: the file system's own answer
        Presence expected;
    };
    // An error other than ENOENT or ENOTDIR gives Missing only when the folder's listing holds
    // nothing that could match the name. That is why the case-differing names still give Unknown
    // while other.dat gives Missing.
    const Case cases[] = {
        {"a file that is there", "Save.dat", 0, Presence::There},
        {"an I/O error for a file that is there", "Save.dat", EIO, Presence::Unknown},
        {"EINVAL for a file that is there", "Save.dat", EINVAL, Presence::Unknown},
        {"ENAMETOOLONG for a file that is there", "Save.dat", ENAMETOOLONG, Presence::Unknown},
        {"EILSEQ for a file that is there", "Save.dat", EILSEQ, Presence::Unknown},
        {"the file there in other letters", "save.DAT", EIO, Presence::Unknown},
        {"the file there with a long s", "\xC5\xBF" "ave.dat", EINVAL, Presence::Unknown},
        {"the file there with the Kelvin sign", "\xE2\x84\xAA.dat", EIO, Presence::Unknown},
        {"ENOENT, whatever the listing holds", "Save.dat", ENOENT, Presence::Missing},
        {"ENOTDIR, whatever the listing holds", "Save.dat", ENOTDIR, Presence::Missing},
        {"an I/O error for a name the folder does not hold", "other.dat", EIO, Presence::Missing},
        {"EINVAL for a name the folder does not hold", "a?b.dat", EINVAL, Presence::Missing},
        {"an I/O error in a folder that is not there", "gone/x.dat", EIO, Presence::Missing},
        {"an I/O error in a file", "plain/x.dat", EIO, Presence::Missing},
        {"a name too long for the folder", too_long, 0, Presence::Missing},
        {"a name in a folder whose name is too long", too_long + "/x.dat", 0, Presence::Missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_STREQ(PresenceName(LookUpAnswering(dir / c.name, c.error)), PresenceName(c.expected));
        if (c.error != 0) {
            // LookUp must leave errno at the error it was answered with.
            EXPECT_EQ(errno, c.error) << "errno tells the look-up's error";
        }
    }
}

// A folder that cannot be listed proves nothing about the names in it, whatever the error.
TEST(FileLookup, AFolderThatCannotBeListedProvesNothing) {
    tvn_test::TempDir dir;
    WriteFileText(dir / "locked/x.dat", "x");
    // This part runs in a child process. The child reports through the message and its result, and
    // the parent decides on skip, pass or fail.
    const tvn_test::ChildOutcome outcome = tvn_test::RunInChild([&](std::string& message) {
        if (!tvn_test::HonourFilePermissions()) {
            message = "file permissions cannot be made to hold";
            return false;
        }
        // Without read permission the folder cannot be listed, but with exec it can still be
        // passed through to x.dat.
        fs::permissions(dir / "locked", fs::perms::owner_write | fs::perms::owner_exec);
        std::error_code listed;
        // If the listing succeeds anyway, the message becomes "listed" and the expectation below
        // fails.
        fs::directory_iterator(dir / "locked", listed);
        message = listed ? PresenceName(LookUpAnswering(dir / "locked/x.dat", EINVAL)) : "listed";
        // Full permissions are restored so the temporary folder can be removed.
        fs::permissions(dir / "locked", fs::perms::owner_all);
        return true;
    });
    if (outcome.message == "file permissions cannot be made to hold") GTEST_SKIP() << outcome.message;
    ASSERT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.message, "unknown");
}
