#pragma once
// Helpers shared by the test programs: temporary folders, fixture paths, file contents.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tvn_test {

// A fresh folder, removed with its contents on destruction. It lies in the test run's folder
// under the system's temporary directory ("tvn-test-XXXXXX"), which the process that made it
// removes when it ends: what a death test's child left goes with it. Tests never write into
// the source or build tree.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// Host path of the guest fixture library lib<name>.so built from tests/guest/<name>.c.
std::string GuestLibPath(const std::string& name);

std::string ReadFileText(const std::filesystem::path& path);
void WriteFileText(const std::filesystem::path& path, const std::string& text);

// What an operation run in a child process returned.
struct ChildOutcome {
    bool exited = false;  // the child ran the operation to its end (it was not killed)
    bool ok = false;
    std::string message;
};

// Runs operation in a child process, which ends at once afterwards (none of the parent's
// clean-up runs there), with SIGXFSZ ignored so that a write past RLIMIT_FSIZE fails as a
// full disk would.
ChildOutcome RunInChild(const std::function<bool(std::string&)>& operation);

// The same for each operation, each in a child process of its own, all forked from the calling
// thread (a fork from another thread may copy a lock held), which start them at the same moment.
std::vector<ChildOutcome> RunInChildrenAtOnce(const std::vector<std::function<bool(std::string&)>>& operations);

// A process id that no running process has (a child that has already ended).
int EndedProcessId();

// Whether a name holds a character FAT and exFAT refuse and ext4 takes: one of "*:<>?\| or a
// control byte.
bool FatRefusesCharacterIn(std::string_view name);

// Makes file permissions hold for this process, root's included (root gives up overriding
// them; call it in a child process): false where that cannot be done.
bool HonourFilePermissions();

}  // namespace tvn_test
