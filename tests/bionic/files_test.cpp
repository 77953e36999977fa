// Descriptors, path operations, file status and directory listings, driven from a guest
// fixture over temporary read-only and user layers.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bionic/guest_fds.h"
#include "bionic_harness.h"

namespace {

namespace fs = std::filesystem;
using tvn_test::ReadFileText;
using tvn_test::WriteFileText;

// Guest numbers (Linux AArch64).
constexpr uint64_t kRdOnly = 0, kWrOnly = 1, kRdWr = 2, kCreat = 0x40, kExcl = 0x80, kTrunc = 0x200,
                   kAppend = 0x400, kNonblock = 0x800, kDirectory = 0x4000, kNoFollow = 0x8000,
                   kLargeFile = 0x20000, kCloexec = 0x80000;

// Turns a host pointer into the 64-bit argument word that Call passes to the guest. The guest
// reads the memory at that address directly, so whatever it points at must stay alive until the
// call returns.
uint64_t A(const void* p) { return reinterpret_cast<uint64_t>(p); }
// Passes the string's c_str(). Temporaries such as A(std::string("d")) last until the end of the
// full expression, which covers the Call they appear in.
uint64_t A(const std::string& s) { return A(s.c_str()); }

// Each test builds its own harness, so every test starts with a fresh temporary directory. Ro and
// User name the same relative path in the two layers under it.
struct FilesHarness : tvn_test::BionicHarness {
    FilesHarness() {
        // The read-only layer directory is made before Boot, so it is already there when the
        // fixture library is loaded. The user layer is left for WriteFileText or the guest to
        // create.
        fs::create_directories(dir / "readonly");
        Boot({"bionic_files"});
    }
    // The guest names these files as paths under /storage/tvn, for example
    // "/storage/tvn/save/f.dat". The cases below expect such a path to show up as save/f.dat in
    // one of these two layers.
    fs::path Ro(const std::string& rel) { return dir / "readonly" / rel; }
    fs::path User(const std::string& rel) { return dir / "userdata" / rel; }

    // Keeps only the low 32 bits of the raw 64-bit result, so an int -1 reads as -1 whatever the
    // upper half holds. For example, OpenErrors gets a raw 0xFFFFFFFF and I32 turns it into -1.
    int32_t I32(uint64_t v) { return static_cast<int32_t>(v); }
    // Flags are guest numbers, the k constants above, and never host O_ values. The guest library
    // has to translate them itself.
    int32_t Open(const std::string& path, uint64_t flags) { return I32(Call("f_open", A(path), flags)); }
    int32_t Close(int32_t fd) { return I32(Call("f_close", fd)); }
    // Returns a signed 64-bit count, so -1 and counts above 2^31 both come through intact.
    int64_t Read(int32_t fd, void* buffer, uint64_t count) {
        return static_cast<int64_t>(Call("f_read", fd, A(buffer), count));
    }
    int64_t Write(int32_t fd, const std::string& data) {
        return static_cast<int64_t>(Call("f_write", fd, A(data), data.size()));
    }
    // The argument defaults to 0 for commands that take none, such as F_GETFD and F_GETFL.
    int32_t Fcntl(int32_t fd, uint64_t command, uint64_t argument = 0) {
        return I32(Call("f_fcntl", fd, command, argument));
    }
    // Runs a guest call with a known errno first, so that untouched and stored errnos differ.
    template <typename... Args>
    int64_t CallErr(const std::string& name, Args... args) {
        // No call under test stores 1000 on its own. So if GuestErrno() still reads 1000
        // afterwards, the call left errno untouched, which several checks below rely on.
        Call("set_errno", 1000);
        // Call's raw result is cast to signed, so that ssize_t-style results compare directly with
        // -1. Int results are further cut with I32 at the call site.
        return static_cast<int64_t>(Call(name, args...));
    }
    // Reads in 256-byte steps until Read returns 0 for end of file or a negative value for an
    // error. An error just ends the loop and returns what was read so far.
    std::string ReadAll(int32_t fd) {
        std::string out;
        char buffer[256];
        int64_t n;
        while ((n = Read(fd, buffer, sizeof(buffer))) > 0) out.append(buffer, static_cast<size_t>(n));
        return out;
    }
};

// A marker no test file contains. Contents returns it for a missing file, so that "missing" stays
// different from "present but empty" (the "" expected by the user-file truncation case).
const char kAbsent[] = "<absent>";

std::string Contents(const fs::path& p) { return fs::exists(p) ? ReadFileText(p) : kAbsent; }

TEST(BionicFiles, OpenFlagsAgainstTheLayers) {
    // Which layers hold save/f.dat before the open: neither, only the read-only one, only the user
    // one, or both.
    enum Layers { kNone, kReadOnly, kUser, kBoth };
    struct Case {
        const char* what;
        Layers layers;
        uint64_t flags;
        std::string data;
        int expected_errno;  // 0: open, write and close succeed
        std::string user_after;
    };
    // Worked examples: "write-only copies up" writes "Z" at offset 0 of a user copy of "ro-data",
    // giving "Zo-data". Append adds at the end instead, giving "ro-data+". With both layers the
    // user copy "user-data" is the one written, giving "Wser-data".
    const Case cases[] = {
        {"read-only open reads in place", kReadOnly, kRdOnly, "", 0, kAbsent},
        {"O_CLOEXEC changes nothing", kReadOnly, kRdOnly | kCloexec, "", 0, kAbsent},
        {"read-write copies up", kReadOnly, kRdWr, "XY", 0, "XY-data"},
        {"access mode 3 writes like read-write", kReadOnly, 3, "XY", 0, "XY-data"},
        {"append copies up", kReadOnly, kWrOnly | kAppend, "+", 0, "ro-data+"},
        {"write-only copies up", kReadOnly, kWrOnly, "Z", 0, "Zo-data"},
        {"write-only create copies up", kReadOnly, kWrOnly | kCreat, "Z", 0, "Zo-data"},
        {"read-only create copies up", kReadOnly, kRdOnly | kCreat, "", 0, "ro-data"},
        {"truncation starts empty", kReadOnly, kWrOnly | kCreat | kTrunc, "new", 0, "new"},
        {"truncation without create", kReadOnly, kWrOnly | kTrunc, "t", 0, "t"},
        {"exclusive create of a read-only file", kReadOnly, kWrOnly | kCreat | kExcl, "", EEXIST, kAbsent},
        {"exclusive create of a user file", kUser, kWrOnly | kCreat | kExcl, "", EEXIST, "user-data"},
        {"exclusive create of a new file", kNone, kWrOnly | kCreat | kExcl, "x", 0, "x"},
        {"create of a new file", kNone, kWrOnly | kCreat, "abc", 0, "abc"},
        {"write-only open of a missing file", kNone, kWrOnly, "", ENOENT, kAbsent},
        {"read-only open of a missing file", kNone, kRdOnly, "", ENOENT, kAbsent},
        {"the user copy wins", kBoth, kRdWr, "W", 0, "Wser-data"},
        {"truncation of a user file", kUser, kWrOnly | kTrunc, "", 0, ""},
        {"append to a user file", kUser, kWrOnly | kAppend, "!", 0, "user-data!"},
        {"O_DIRECTORY on a file", kReadOnly, kRdOnly | kDirectory, "", ENOTDIR, kAbsent},
    };
    // A fresh harness per case keeps files written by one case out of the next.
    for (const Case& c : cases) {
        FilesHarness h;
        if (c.layers == kReadOnly || c.layers == kBoth) WriteFileText(h.Ro("save/f.dat"), "ro-data");
        if (c.layers == kUser || c.layers == kBoth) WriteFileText(h.User("save/f.dat"), "user-data");
        std::string path = "/storage/tvn/save/f.dat";
        // The fixture opens with c.flags, writes c.data and closes. CallErr's marker lets a
        // failing case check that its errno was really stored.
        int64_t r = h.CallErr("f_open_write_close", A(path), c.flags, A(c.data), c.data.size());
        if (c.expected_errno == 0) {
            EXPECT_EQ(static_cast<int32_t>(r), 0) << c.what << ": errno " << h.GuestErrno();
        } else {
            EXPECT_EQ(static_cast<int32_t>(r), -1) << c.what;
            EXPECT_EQ(h.GuestErrno(), c.expected_errno) << c.what;
        }
        // Checked after every case, failures included: the user layer must hold exactly
        // c.user_after, or nothing at all when that is kAbsent.
        EXPECT_EQ(Contents(h.User("save/f.dat")), c.user_after) << c.what;
        // Whatever the flags, the read-only layer's bytes must survive unchanged.
        if (c.layers == kReadOnly || c.layers == kBoth) {
            EXPECT_EQ(ReadFileText(h.Ro("save/f.dat")), "ro-data") << c.what;
        }
        // Files the guest creates, copies included, are the owner's alone.
        if (c.user_after != kAbsent && (c.layers == kNone || c.layers == kReadOnly)) {
            // Only checked when the guest itself made the user file, either new or copied up. A
            // file the test wrote into the user layer keeps whatever permissions it was created
            // with.
            EXPECT_EQ(fs::status(h.User("save/f.dat")).permissions(), fs::perms::owner_read | fs::perms::owner_write)
                << c.what;
        }
        // No temporary copy is left behind.
        size_t names = 0;
        // Any name in the user save folder other than f.dat counts as a leftover. For cases that
        // never touch the user layer, the folder may be missing altogether.
        if (fs::exists(h.User("save"))) {
            for (const auto& e : fs::directory_iterator(h.User("save"))) {
                names += e.path().filename() == "f.dat" ? 0 : 1;
            }
        }
        EXPECT_EQ(names, 0u) << c.what;
    }
}

TEST(BionicFiles, OpenErrors) {
    FilesHarness h;
    // A null path fails with EFAULT. The raw result is 0xFFFFFFFF, an int -1 with the upper half
    // zero.
    EXPECT_EQ(h.CallErr("f_open", 0, kRdOnly), 0xFFFFFFFFu);
    EXPECT_EQ(h.GuestErrno(), EFAULT);
    // The ".." parts climb above the storage root. The open is refused with EACCES, and nothing
    // may appear in the temporary directory itself.
    std::string escaping = "/storage/tvn/../../x";
    EXPECT_EQ(h.I32(h.CallErr("f_open", A(escaping), kWrOnly | kCreat)), -1);
    EXPECT_EQ(h.GuestErrno(), EACCES);
    EXPECT_FALSE(fs::exists(h.dir / "x"));
    // The host's own /proc and /sys are not there for the guest.
    for (std::string hidden : {"/proc/self/maps", "/sys/devices/system/cpu/online"}) {
        // These host paths give ENOENT even though they exist on the host.
        EXPECT_EQ(h.I32(h.CallErr("f_open", A(hidden), kRdOnly)), -1) << hidden;
        EXPECT_EQ(h.GuestErrno(), ENOENT) << hidden;
    }
    // O_NOFOLLOW and O_DIRECTORY are read by meaning, though the host numbers them otherwise.
    fs::create_directories(h.User("d"));
    // Relative names are looked up from /storage/tvn, so "link", "target" and "d" name these
    // user-layer entries.
    WriteFileText(h.User("target"), "t");
    fs::create_symlink(h.User("target"), h.User("link"));
    EXPECT_EQ(h.I32(h.CallErr("f_open", A(std::string("link")), kRdOnly | kNoFollow)), -1);
    EXPECT_EQ(h.GuestErrno(), ELOOP);
    // Without O_NOFOLLOW the link is followed to its target. The descriptor is at least 3, so it
    // never takes a standard stream's number.
    int32_t fd = h.Open("link", kRdOnly);
    EXPECT_GE(fd, 3);
    EXPECT_EQ(h.Close(fd), 0);
    fd = h.Open("d", kRdOnly | kDirectory);
    EXPECT_GE(fd, 3);
    EXPECT_EQ(h.Close(fd), 0);
    // The descriptor f_open_2 returns must read the target's single byte.
    fd = h.I32(h.Call("f_open_2", A(std::string("target")), kRdOnly));
    EXPECT_EQ(h.ReadAll(fd), "t");
    EXPECT_EQ(h.Close(fd), 0);
}

TEST(BionicFiles, ReadOnlyLayerIsReadInPlace) {
    FilesHarness h;
    WriteFileText(h.Ro("a.bin"), "0123456789");
    // An application-data path reaches the same layer root as /storage/tvn, so a.bin is found in
    // the read-only layer.
    int32_t fd = h.Open("/data/data/dar.iz.oruvo.re_ziv/files/a.bin", kRdOnly);
    ASSERT_GE(fd, 0);
    // The whole 64-bit count is used: its low 32 bits alone would ask for 3 bytes. The
    // buffer lies in the program's data, so that 4 GiB past it is still user memory.
    static char buffer[16];
    // The read stops at the file's 10 bytes. Because the static buffer is zero-initialised,
    // std::string(buffer) ends right after them.
    EXPECT_EQ(h.Read(fd, buffer, 0x100000003ull), 10);
    EXPECT_EQ(std::string(buffer), "0123456789");
    EXPECT_EQ(static_cast<int64_t>(h.Call("f_lseek", fd, 2, SEEK_SET)), 2);
    EXPECT_EQ(h.Read(fd, buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "234");
    // An offset of -1 from the end of the 10-byte file gives 9.
    EXPECT_EQ(static_cast<int64_t>(h.Call("f_lseek", fd, -1, SEEK_END)), 9);
    // From 9, moving back by 100 would give a negative offset, so the call is refused with EINVAL.
    EXPECT_EQ(static_cast<int64_t>(h.CallErr("f_lseek", fd, -100, SEEK_CUR)), -1);
    EXPECT_EQ(h.GuestErrno(), EINVAL);
    // Writing through a read-only descriptor fails with a full 64-bit -1.
    EXPECT_EQ(h.CallErr("f_write", fd, A(buffer), 1), ~0ull);
    // Nothing was copied up: reading alone never creates a user-layer file.
    EXPECT_EQ(h.GuestErrno(), EBADF);
    EXPECT_EQ(h.Close(fd), 0);
    EXPECT_FALSE(fs::exists(h.User("a.bin")));
}

TEST(BionicFiles, PatchInPlaceKeepsTheRest) {
    FilesHarness h;
    WriteFileText(h.Ro("save/s.dat"), "0123456789");
    std::string patch = "AB";
    std::string path = "/storage/tvn/save/s.dat";
    // Writes "AB" at offset 4. The file is first copied to the user layer, so bytes 4–5 change
    // there: "0123456789" becomes "0123AB6789".
    EXPECT_EQ(h.I32(h.Call("f_patch", A(path), 4, A(patch), 2)), 0);
    EXPECT_EQ(ReadFileText(h.User("save/s.dat")), "0123AB6789");
    EXPECT_EQ(ReadFileText(h.Ro("save/s.dat")), "0123456789");
    // A second patch works on the user copy.
    EXPECT_EQ(h.I32(h.Call("f_patch", A(path), 0, A(patch), 2)), 0);
    // Offset 0 of the existing user copy: "0123AB6789" becomes "AB23AB6789".
    EXPECT_EQ(ReadFileText(h.User("save/s.dat")), "AB23AB6789");
    // A new file is created around the patch.
    std::string fresh = "/storage/tvn/save/new.dat";
    // A missing file is created. The three bytes before offset 3 read as zero, so the file is 5
    // bytes long.
    EXPECT_EQ(h.I32(h.Call("f_patch", A(fresh), 3, A(patch), 2)), 0);
    EXPECT_EQ(ReadFileText(h.User("save/new.dat")), std::string("\0\0\0AB", 5));
}

TEST(BionicFiles, DescriptorLifetimes) {
    FilesHarness h;
    WriteFileText(h.User("f.txt"), "abcdef");
    int32_t fd = h.Open("f.txt", kRdOnly);
    ASSERT_GE(fd, 3);
    // IsGuestFd reports whether the guest owns a host descriptor. The host number itself is what
    // the guest is given.
    EXPECT_TRUE(IsGuestFd(fd));
    // F_DUPFD with a minimum of 0. The copy shares the open file, and with it the file offset.
    int32_t dup = h.Fcntl(fd, 0 /* F_DUPFD */, 0);
    EXPECT_GE(dup, 3);
    EXPECT_NE(dup, fd);
    EXPECT_TRUE(IsGuestFd(dup));
    char c = 0;
    EXPECT_EQ(h.Read(fd, &c, 1), 1);
    EXPECT_EQ(c, 'a');
    EXPECT_EQ(h.Close(fd), 0);
    // Closing the original takes only that number out of the guest's set; the duplicate stays
    // usable.
    EXPECT_FALSE(IsGuestFd(fd));
    // The duplicate shares the offset and outlives the original.
    EXPECT_EQ(h.ReadAll(dup), "bcdef");
    // A minimum inside the socket range is met above it.
    int32_t high = h.Fcntl(dup, 0 /* F_DUPFD */, 600);
    // A minimum of 600 falls inside the range kept for virtual sockets, so the result is placed
    // above kLastVirtSocketFd.
    EXPECT_GT(high, kLastVirtSocketFd);
    int32_t cloexec = h.Fcntl(dup, 1030 /* F_DUPFD_CLOEXEC */, 0);
    // The guest sees close-on-exec only where it asked for it: 1 for the F_DUPFD_CLOEXEC copy and
    // 0 for the plain duplicate.
    EXPECT_EQ(h.Fcntl(cloexec, 1 /* F_GETFD */), 1);
    EXPECT_EQ(h.Fcntl(dup, 1 /* F_GETFD */), 0);
    // On the host every descriptor the guest owns is close-on-exec, whatever the guest sees.
    for (int32_t d : {dup, high, cloexec}) EXPECT_EQ(::fcntl(d, F_GETFD), FD_CLOEXEC) << d;
    // F_SETFD only changes what the guest reads back. The check on the next lines shows the host
    // flag staying FD_CLOEXEC through both settings.
    EXPECT_EQ(h.Fcntl(dup, 2 /* F_SETFD */, 1), 0);
    EXPECT_EQ(h.Fcntl(dup, 1 /* F_GETFD */), 1);
    EXPECT_EQ(h.Fcntl(dup, 2 /* F_SETFD */, 0), 0);
    EXPECT_EQ(h.Fcntl(dup, 1 /* F_GETFD */), 0);
    EXPECT_EQ(::fcntl(dup, F_GETFD), FD_CLOEXEC);
    for (int32_t d : {dup, high, cloexec}) EXPECT_EQ(h.Close(d), 0);
    // A second close is refused.
    EXPECT_EQ(h.I32(h.CallErr("f_close", dup)), -1);
    // The second close fails with EBADF because the number is no longer the guest's.
    EXPECT_EQ(h.GuestErrno(), EBADF);
}

TEST(BionicFiles, HostDescriptorsAreNotTheGuests) {
    FilesHarness h;
    WriteFileText(h.dir / "host.txt", "host");
    int host_fd = ::open((h.dir / "host.txt").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(host_fd, 0);
    char buffer[8];
    struct Case {
        const char* name;
        std::vector<uint64_t> args;
    };
    // The test opened this descriptor itself and never gave it to the guest. Every call below must
    // refuse it with EBADF and leave it alone.
    uint64_t fd = static_cast<uint64_t>(host_fd);
    uint64_t record[16];
    const Case cases[] = {
        {"f_close", {fd}},
        {"f_read", {fd, A(buffer), 4}},
        {"f_write", {fd, A(buffer), 4}},
        {"f_lseek", {fd, 0, SEEK_SET}},
        {"f_fsync", {fd}},
        {"f_ftruncate", {fd, 0}},
        {"f_fcntl", {fd, 3 /* F_GETFL */, 0}},
        {"f_ioctl", {fd, 0x541B /* FIONREAD */, A(buffer)}},
        {"f_fstat", {fd, A(record)}},
        {"f_close", {700}},  // inside the socket range, but no socket
        {"f_read", {700, A(buffer), 4}},
    };
    for (const Case& c : cases) {
        // CallGuestRaw takes the arguments as a list, so each case can carry its own count. errno
        // is set to 0 first, so the EBADF seen afterwards must have been stored by the call.
        h.Call("set_errno", 0);
        uint64_t r = h.cpu.CallGuestRaw(h.Sym(c.name), c.args, {});
        // Only the low 32 bits are compared, which covers both int and 64-bit results of -1.
        EXPECT_EQ(static_cast<int32_t>(r), -1) << c.name;
        EXPECT_EQ(h.GuestErrno(), EBADF) << c.name;
    }
    // The host's descriptor is open and unchanged.
    EXPECT_EQ(::fcntl(host_fd, F_GETFD), FD_CLOEXEC);
    // The refused f_write and f_ftruncate left the host file's contents untouched.
    EXPECT_EQ(ReadFileText(h.dir / "host.txt"), "host");
    ::close(host_fd);
    // The standard streams are not closed.
    for (int s = 0; s <= 2; ++s) {
        // Closing a standard stream returns 0 but must leave its host state as it was before the
        // call.
        bool open_before = ::fcntl(s, F_GETFD) >= 0;
        EXPECT_EQ(h.Close(s), 0) << s;
        EXPECT_EQ(::fcntl(s, F_GETFD) >= 0, open_before) << s;
    }
}

TEST(BionicFiles, StatusFlagsTranslatedBothWays) {
    FilesHarness h;
    WriteFileText(h.User("f.txt"), "x");
    int32_t fd = h.Open("f.txt", kRdWr | kAppend);
    ASSERT_GE(fd, 0);
    // The host's own O_LARGEFILE bit is the guest's O_NOFOLLOW on x86_64: it must arrive
    // as the guest's O_LARGEFILE.
    EXPECT_EQ(static_cast<uint64_t>(h.Fcntl(fd, 3 /* F_GETFL */)), kRdWr | kAppend | kLargeFile);
    // O_NONBLOCK set through the guest has to reach the host descriptor.
    EXPECT_EQ(h.Fcntl(fd, 4 /* F_SETFL */, kNonblock | kAppend), 0);
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(static_cast<uint64_t>(h.Fcntl(fd, 3 /* F_GETFL */)), kRdWr | kAppend | kNonblock | kLargeFile);
    // Setting 0 clears both O_NONBLOCK and O_APPEND on the host.
    EXPECT_EQ(h.Fcntl(fd, 4 /* F_SETFL */, 0), 0);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & (O_NONBLOCK | O_APPEND), 0);
    // A second open of the same file. Its flags report only its own write-only mode plus
    // O_LARGEFILE.
    int32_t wr = h.Open("f.txt", kWrOnly);
    EXPECT_EQ(static_cast<uint64_t>(h.Fcntl(wr, 3 /* F_GETFL */)), kWrOnly | kLargeFile);
    // Signal ownership would reach the host process: refused.
    h.Call("set_errno", 0);
    // errno is cleared first, so the EINVAL read afterwards comes from this refusal.
    EXPECT_EQ(h.Fcntl(fd, 8 /* F_SETOWN */, 1), -1);
    EXPECT_EQ(h.GuestErrno(), EINVAL);
    EXPECT_EQ(h.Close(fd), 0);
    EXPECT_EQ(h.Close(wr), 0);
}

TEST(BionicFiles, IoctlOnFilesAndPipes) {
    FilesHarness h;
    WriteFileText(h.User("f.txt"), "0123456789");
    int32_t fd = h.Open("f.txt", kRdOnly);
    int32_t value = -1;
    // A file is not a terminal.
    EXPECT_EQ(h.I32(h.CallErr("f_ioctl", fd, 0x5401 /* TCGETS */, A(&value))), -1);
    // A failing TCGETS leaves the output untouched; value keeps its -1.
    EXPECT_EQ(h.GuestErrno(), ENOTTY);
    EXPECT_EQ(value, -1);
    // FIONREAD on a regular file reports the unread bytes: all 10, since the offset is 0.
    EXPECT_EQ(h.I32(h.Call("f_ioctl", fd, 0x541B, A(&value))), 0);
    EXPECT_EQ(value, 10);
    EXPECT_EQ(h.Close(fd), 0);

    int32_t ends[2] = {-1, -1};
    // Both pipe ends are guest descriptors, and on the host they are close-on-exec.
    ASSERT_EQ(h.I32(h.Call("f_pipe", A(ends))), 0);
    EXPECT_TRUE(IsGuestFd(ends[0]));
    EXPECT_TRUE(IsGuestFd(ends[1]));
    for (int32_t end : ends) EXPECT_EQ(::fcntl(end, F_GETFD), FD_CLOEXEC) << end;
    EXPECT_EQ(h.Write(ends[1], "hello"), 5);
    EXPECT_EQ(h.I32(h.Call("f_ioctl", ends[0], 0x541B, A(&value))), 0);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(h.I32(h.Call("f_ioctl", ends[0], 0x541B, 0)), 0);  // a null count is not written
    int32_t on = 1;
    // FIONBIO reaches the host, so once the 5 bytes are drained the next read fails with EAGAIN
    // instead of blocking.
    EXPECT_EQ(h.I32(h.Call("f_ioctl", ends[0], 0x5421 /* FIONBIO */, A(&on))), 0);
    EXPECT_NE(::fcntl(ends[0], F_GETFL) & O_NONBLOCK, 0);
    char buffer[8] = {};
    EXPECT_EQ(h.Read(ends[0], buffer, sizeof(buffer)), 5);
    EXPECT_EQ(std::string(buffer), "hello");
    EXPECT_EQ(static_cast<int64_t>(h.CallErr("f_read", ends[0], A(buffer), 8)), -1);
    EXPECT_EQ(h.GuestErrno(), EAGAIN);
    // Pipes cannot be synced, resized or sought: each failure stores its errno.
    EXPECT_EQ(h.I32(h.CallErr("f_fsync", ends[1])), -1);
    // Each refusal is preceded by CallErr's marker, so a reused errno could not pass the check.
    EXPECT_EQ(h.GuestErrno(), EINVAL);
    EXPECT_EQ(h.I32(h.CallErr("f_ftruncate", ends[1], 0)), -1);
    EXPECT_EQ(h.GuestErrno(), EINVAL);
    EXPECT_EQ(static_cast<int64_t>(h.CallErr("f_lseek", ends[0], 0, SEEK_SET)), -1);
    EXPECT_EQ(h.GuestErrno(), ESPIPE);
    uint64_t fields[16];
    EXPECT_EQ(h.I32(h.Call("f_fstat", ends[0], A(fields))), 0);
    EXPECT_EQ(fields[2] & 0170000, 0010000u);  // a pipe stays a pipe
    EXPECT_EQ(h.Close(ends[0]), 0);
    EXPECT_EQ(h.Close(ends[1]), 0);
    // A null array for the two ends is refused with EFAULT.
    EXPECT_EQ(h.I32(h.CallErr("f_pipe", 0)), -1);
    EXPECT_EQ(h.GuestErrno(), EFAULT);
}

TEST(BionicFiles, VirtualSocketsFirst) {
    FilesHarness h;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // Wraps the host end pair[0] in a guest number at or above kFirstVirtSocketFd. The f_ calls
    // below are expected to route such numbers to the socket.
    int32_t fd = AllocVirtSocketFd(pair[0], false);
    ASSERT_GE(fd, kFirstVirtSocketFd);
    EXPECT_EQ(h.Write(fd, "ping!"), 5);
    char buffer[8] = {};
    ASSERT_EQ(::recv(pair[1], buffer, sizeof(buffer), 0), 5);
    ASSERT_EQ(::send(pair[1], "pong!", 5, 0), 5);
    int32_t ready = 0;
    EXPECT_EQ(h.I32(h.Call("f_ioctl", fd, 0x541B, A(&ready))), 0);
    // FIONREAD counts the 5 bytes of "pong!" waiting on the socket.
    EXPECT_EQ(ready, 5);
    EXPECT_EQ(h.I32(h.CallErr("f_ioctl", fd, 0x5401 /* TCGETS */, A(&ready))), -1);
    EXPECT_EQ(h.GuestErrno(), ENOTTY);
    EXPECT_EQ(h.Read(fd, buffer, sizeof(buffer)), 5);
    EXPECT_EQ(std::string(buffer, 5), "pong!");

    // F_GETFL on a virtual socket reports 2 (kRdWr), and kNonblock only while nonblocking is set.
    EXPECT_EQ(h.Fcntl(fd, 3 /* F_GETFL */), 2);
    // Nonblocking is kept for the guest and also set on the host end, as the check on pair[0]
    // shows.
    EXPECT_EQ(h.Fcntl(fd, 4 /* F_SETFL */, kNonblock), 0);
    EXPECT_EQ(static_cast<uint64_t>(h.Fcntl(fd, 3)), kNonblock | kRdWr);
    EXPECT_NE(::fcntl(pair[0], F_GETFL) & O_NONBLOCK, 0);
    int32_t off = 0;
    // FIONBIO with 0 clears the guest flag and the host O_NONBLOCK together.
    EXPECT_EQ(h.I32(h.Call("f_ioctl", fd, 0x5421 /* FIONBIO */, A(&off))), 0);
    EXPECT_EQ(h.Fcntl(fd, 3), 2);
    EXPECT_EQ(::fcntl(pair[0], F_GETFL) & O_NONBLOCK, 0);
    int32_t on = 1;
    EXPECT_EQ(h.I32(h.Call("f_ioctl", fd, 0x5421, A(&on))), 0);
    EXPECT_EQ(static_cast<uint64_t>(h.Fcntl(fd, 3)), kNonblock | kRdWr);

    // A duplicate is another virtual socket on the same connection.
    int32_t dup = h.Fcntl(fd, 0 /* F_DUPFD */, 0);
    // The duplicate is a new virtual number and reports the same nonblocking state as the
    // original.
    EXPECT_GE(dup, kFirstVirtSocketFd);
    EXPECT_NE(dup, fd);
    EXPECT_EQ(static_cast<uint64_t>(h.Fcntl(dup, 3)), kNonblock | kRdWr);
    uint64_t fields[16];
    EXPECT_EQ(h.I32(h.Call("f_fstat", dup, A(fields))), 0);
    EXPECT_EQ(fields[2] & 0170000, 0140000u);  // a socket stays a socket

    EXPECT_EQ(h.Close(fd), 0);
    // Closing removes the number from the socket lookup and from g_virt_nonblocking. That map is
    // read under g_socket_mutex.
    EXPECT_FALSE(LookupVirtSocket(fd, nullptr));
    {
        std::lock_guard<std::mutex> lock(g_socket_mutex);
        EXPECT_EQ(g_virt_nonblocking.count(fd), 0u);
    }
    EXPECT_EQ(h.I32(h.CallErr("f_close", fd)), -1);
    EXPECT_EQ(h.GuestErrno(), EBADF);
    // The connection lives on through the duplicate until it too is closed.
    EXPECT_EQ(h.Write(dup, "x"), 1);
    // Only the last close of the connection shuts the host end. The peer reads the 1-byte write,
    // then 0, meaning end of stream.
    EXPECT_EQ(h.Close(dup), 0);
    EXPECT_EQ(::recv(pair[1], buffer, sizeof(buffer), 0), 1);
    EXPECT_EQ(::recv(pair[1], buffer, sizeof(buffer), 0), 0);
    ::close(pair[1]);
}

TEST(BionicFiles, TruncateAndFsync) {
    FilesHarness h;
    WriteFileText(h.User("u.txt"), "0123456789");
    WriteFileText(h.Ro("r.txt"), "0123456789");
    // Truncation by path works on the user layer only: "0123456789" cut to 4 gives "0123".
    EXPECT_EQ(h.I32(h.Call("f_truncate", A(std::string("u.txt")), 4)), 0);
    EXPECT_EQ(ReadFileText(h.User("u.txt")), "0123");
    // Only the user layer is changed: a read-only file is missing there.
    EXPECT_EQ(h.I32(h.CallErr("f_truncate", A(std::string("r.txt")), 4)), -1);
    // Unlike open, truncation by path never copies a read-only file up, so it fails with ENOENT.
    EXPECT_EQ(h.GuestErrno(), ENOENT);
    EXPECT_EQ(ReadFileText(h.Ro("r.txt")), "0123456789");
    // A null path here gives EACCES, not the EFAULT that f_open gives.
    EXPECT_EQ(h.I32(h.CallErr("f_truncate", 0, 4)), -1);
    EXPECT_EQ(h.GuestErrno(), EACCES);
    EXPECT_EQ(h.I32(h.CallErr("f_truncate", A(std::string("/storage/tvn/../../u.txt")), 4)), -1);
    EXPECT_EQ(h.GuestErrno(), EACCES);

    int32_t fd = h.Open("u.txt", kRdWr);
    EXPECT_EQ(h.I32(h.Call("f_ftruncate", fd, 0x100000002ull)), 0);  // the whole 64-bit length
    EXPECT_EQ(fs::file_size(h.User("u.txt")), 0x100000002ull);
    // Shrinking back to 2 bytes leaves "01" after the sync.
    EXPECT_EQ(h.I32(h.Call("f_ftruncate", fd, 2)), 0);
    EXPECT_EQ(h.I32(h.Call("f_fsync", fd)), 0);
    EXPECT_EQ(ReadFileText(h.User("u.txt")), "01");
    EXPECT_EQ(h.Close(fd), 0);
    fd = h.Open("u.txt", kRdOnly);
    // A descriptor opened read-only cannot be resized (EINVAL).
    EXPECT_EQ(h.I32(h.CallErr("f_ftruncate", fd, 0)), -1);
    EXPECT_EQ(h.GuestErrno(), EINVAL);
    EXPECT_EQ(h.Close(fd), 0);
}

TEST(BionicFilesDeathTest, ReadChkChecksTheBufferSize) {
    FilesHarness h;
    WriteFileText(h.User("f.txt"), "0123456789");
    int32_t fd = h.Open("f.txt", kRdOnly);
    char buffer[8] = {};
    // The last argument is the buffer size. A count of 4 within a 4-byte buffer reads normally.
    EXPECT_EQ(static_cast<int64_t>(h.Call("f_read_chk", fd, A(buffer), 4, 4)), 4);
    EXPECT_EQ(std::string(buffer), "0123");
    // A size of ~0 leaves the count unchecked.
    EXPECT_EQ(static_cast<int64_t>(h.Call("f_read_chk", fd, A(buffer), 2, ~0ull)), 2);
    EXPECT_EQ(h.Close(fd), 0);
    // A count of 9 against an 8-byte buffer must end the process with the FORTIFY message, whose
    // LR is given as 16 hex digits.
    EXPECT_DEATH(
        {
            FilesHarness d;
            d.Call("f_read_chk", 0, A(buffer), 9, 8);
        },
        "\\[FORTIFY\\] __read_chk: buffer overflow detected LR=0x[0-9a-f]{16}");
}

// The host's values in the guest's record, field by field through the guest's own layout.
void ExpectStatOf(FilesHarness& h, const std::string& guest_path, const fs::path& host_path, uint32_t mode) {
    // Each word is first filled with 0xAA, so a field the call does not write cannot match the
    // host's value by chance.
    uint64_t f[16];
    std::memset(f, 0xAA, sizeof(f));
    ASSERT_EQ(h.I32(h.Call("f_stat", A(guest_path), A(f))), 0) << guest_path;
    struct stat st;
    ASSERT_EQ(::stat(host_path.c_str(), &st), 0) << host_path;
    EXPECT_EQ(f[0], static_cast<uint64_t>(st.st_dev)) << guest_path;
    EXPECT_EQ(f[1], static_cast<uint64_t>(st.st_ino)) << guest_path;
    // The mode is compared with the caller's fixed value, not with the host's st_mode.
    EXPECT_EQ(f[2], mode) << guest_path;
    // A link count of 0 from the host is reported as 1.
    EXPECT_EQ(f[3], std::max<uint64_t>(st.st_nlink, 1)) << guest_path;
    EXPECT_EQ(f[4], 0u);
    EXPECT_EQ(f[5], 0u);
    EXPECT_EQ(f[6], 0u);
    EXPECT_EQ(f[7], static_cast<uint64_t>(st.st_size)) << guest_path;
    EXPECT_EQ(f[8], 4096u);
    // The block count is the size in 512-byte units, rounded up. For example, 513 bytes gives
    // (513+511)/512 = 2.
    EXPECT_EQ(f[9], static_cast<uint64_t>((st.st_size + 511) / 512)) << guest_path;
    EXPECT_EQ(f[10], static_cast<uint64_t>(st.st_atim.tv_sec));
    EXPECT_EQ(f[12], static_cast<uint64_t>(st.st_mtim.tv_sec));
    EXPECT_EQ(f[14], static_cast<uint64_t>(st.st_ctim.tv_sec));
    // Words 11, 13 and 15 follow the three seconds fields and are all zero.
    EXPECT_EQ(f[11] | f[13] | f[15], 0u);
}

TEST(BionicStat, FieldsAgainstTheHost) {
    FilesHarness h;
    // f_layout's answers are fixed constants the guest record layout must match.
    EXPECT_EQ(h.Call("f_layout", 0), 128u);
    EXPECT_EQ(h.Call("f_layout", 1), 120u);
    EXPECT_EQ(h.Call("f_layout", 2), 112u);
    EXPECT_EQ(h.Call("f_layout", 3), 280u);
    EXPECT_EQ(h.Call("f_layout", 4), 19u);

    WriteFileText(h.Ro("ro.txt"), "read-only");
    WriteFileText(h.Ro("both.txt"), "the read-only copy");
    WriteFileText(h.User("both.txt"), "user");
    fs::create_directories(h.Ro("dir"));
    ExpectStatOf(h, "/storage/tvn/ro.txt", h.Ro("ro.txt"), 0100644);
    // both.txt exists in both layers, and its stat must come from the user copy.
    ExpectStatOf(h, "both.txt", h.User("both.txt"), 0100644);
    ExpectStatOf(h, "dir", h.Ro("dir"), 040755);
    // The storage root itself reports the user layer's root folder.
    ExpectStatOf(h, "/storage/tvn", h.dir / "userdata", 040755);
    // /proc/cpuinfo is served from the file under _proc in the user layer.
    ExpectStatOf(h, "/proc/cpuinfo", h.User("_proc/cpuinfo"), 0100644);
    uint64_t f[16];
    ASSERT_EQ(h.I32(h.Call("f_lstat", A(std::string("/proc/cpuinfo")), A(f))), 0);
    EXPECT_EQ(f[7], 159u);

    // Block counts.
    for (auto [size, blocks] : {std::pair{0, 0}, {1, 1}, {512, 1}, {513, 2}}) {
        // Pairs of size and expected blocks: 0→0, 1→1, 512→1, 513→2.
        std::string name = "b" + std::to_string(size);
        WriteFileText(h.User(name), std::string(static_cast<size_t>(size), 'x'));
        ASSERT_EQ(h.I32(h.Call("f_stat", A(name), A(f))), 0);
        EXPECT_EQ(f[9], static_cast<uint64_t>(blocks)) << size;
    }

    // Different files have different inode numbers, beyond their low 16 bits.
    uint64_t g[16];
    // f still holds ro.txt's record from this call when fstat's record is compared with it below.
    ASSERT_EQ(h.I32(h.Call("f_stat", A(std::string("ro.txt")), A(f))), 0);
    ASSERT_EQ(h.I32(h.Call("f_stat", A(std::string("both.txt")), A(g))), 0);
    EXPECT_NE(f[1], g[1]);

    // fstat describes the open file; every byte of the record is written.
    int32_t fd = h.Open("ro.txt", kRdOnly);
    // fstat on ro.txt must give a record identical to stat's in all 16 words.
    ASSERT_EQ(h.I32(h.Call("f_fstat", fd, A(g))), 0);
    EXPECT_EQ(std::vector<uint64_t>(f, f + 16), std::vector<uint64_t>(g, g + 16));
    EXPECT_EQ(h.Close(fd), 0);
    uint8_t raw[136];
    std::memset(raw, 0xAA, sizeof(raw));
    // raw is 8 bytes longer than the record. The gaps inside the record must be zeroed, and the 8
    // bytes past it must keep their 0xAA fill.
    ASSERT_EQ(h.I32(h.Call("f_stat_raw", A(std::string("ro.txt")), A(raw))), 0);
    for (auto [from, to] : {std::pair{40, 48}, {60, 64}, {120, 128}}) {
        for (int pad = from; pad < to; ++pad) EXPECT_EQ(raw[pad], 0) << pad;
    }
    for (int past = 128; past < 136; ++past) EXPECT_EQ(raw[past], 0xAA) << past;
}

TEST(BionicStat, Failures) {
    FilesHarness h;
    uint8_t raw[128];
    std::memset(raw, 0xAA, sizeof(raw));
    struct Case {
        const char* name;
        uint64_t first;
        uint64_t record;
        int expected_errno;
    };
    // The climbing path gives ENOENT for stat, not the EACCES that open and truncate give.
    std::string missing = "missing.txt";
    std::string present = "present.txt";
    std::string climbing = "/storage/tvn/../../x";
    WriteFileText(h.User(present), "p");
    const Case cases[] = {
        {"f_stat_raw", A(missing), A(raw), ENOENT},
        {"f_stat_raw", A(climbing), A(raw), ENOENT},
        {"f_stat_raw", 0, A(raw), EFAULT},
        {"f_stat_raw", A(present), 0, EFAULT},
        {"f_fstat", 77, A(raw), EBADF},
    };
    for (const Case& c : cases) {
        // Every case starts from CallErr's marker, so the expected errno must be stored by the
        // failing call.
        EXPECT_EQ(h.I32(h.CallErr(c.name, c.first, c.record)), -1) << c.name << " " << c.expected_errno;
        EXPECT_EQ(h.GuestErrno(), c.expected_errno) << c.name;
    }
    // Nothing is written on failure.
    for (uint8_t b : raw) ASSERT_EQ(b, 0xAA);
}

TEST(BionicStat, FileSystemStatisticsAreFixed) {
    FilesHarness h;
    uint64_t f[11];
    // Both calls give fixed numbers, not the host's file-system statistics.
    EXPECT_EQ(h.I32(h.Call("f_statfs", A(std::string("/storage/tvn")), A(f))), 0);
    EXPECT_EQ(std::vector<uint64_t>(f, f + 11),
              (std::vector<uint64_t>{0xEF53, 4096, 10000000, 5000000, 5000000, 1000000, 500000, 0, 255, 4096, 0}));
    EXPECT_EQ(h.I32(h.Call("f_statvfs", A(std::string("/storage/tvn")), A(f))), 0);
    EXPECT_EQ(std::vector<uint64_t>(f, f + 11),
              (std::vector<uint64_t>{4096, 4096, 10000000, 5000000, 5000000, 1000000, 500000, 500000, 0, 0, 255}));
    // The raw variants return 0 even with null arguments.
    EXPECT_EQ(h.I32(h.Call("f_statfs_raw", 0, 0)), 0);
    EXPECT_EQ(h.I32(h.Call("f_statvfs_raw", 0, 0)), 0);
}

// f_list writes "name:type" lines into a 4096-byte buffer and returns the entry count. A negative
// count turns into "error n", so a failure shows in the compared text.
std::string List(FilesHarness& h, const std::string& path, int* count = nullptr) {
    std::vector<char> out(4096);
    int n = h.I32(h.Call("f_list", A(path), A(out.data()), out.size()));
    if (count) *count = n;
    return n < 0 ? "error " + std::to_string(n) : std::string(out.data());
}

TEST(BionicDirectories, MergedSortedListing) {
    FilesHarness h;
    WriteFileText(h.Ro("save/b.txt"), "b");
    WriteFileText(h.Ro("save/Z.txt"), "z");
    WriteFileText(h.Ro("save/shared"), "a file in the read-only layer");
    fs::create_directories(h.Ro("save/dirA"));
    WriteFileText(h.User("save/a.txt"), "a");
    fs::create_directories(h.User("save/shared"));  // a folder in the user layer
    int count = 0;
    // Names are sorted by byte value, so "Z.txt" comes before "a.txt". "shared" is a file in the
    // read-only layer but a folder in the user layer, and it is listed once, as a folder (4; files
    // show 8). The count of 7 includes "." and "..".
    EXPECT_EQ(List(h, "/storage/tvn/save", &count), ".:4\n..:4\nZ.txt:8\na.txt:8\nb.txt:8\ndirA:4\nshared:4\n");
    EXPECT_EQ(count, 7);
    // A folder of one layer only.
    EXPECT_EQ(List(h, "save/dirA"), ".:4\n..:4\n");
    // A folder that only the user layer has is listed as well.
    WriteFileText(h.User("only/x"), "x");
    EXPECT_EQ(List(h, "only"), ".:4\n..:4\nx:8\n");
    // The storage root merges both layer roots.
    fs::create_directories(h.Ro(".depot"));
    // The root listing also holds names this test did not create, such as _proc.
    EXPECT_EQ(List(h, "/storage/tvn"), ".:4\n..:4\n.depot:4\n_proc:4\ncache:4\ndoc:4\nonly:4\nsave:4\n");
}

TEST(BionicDirectories, StreamsAndErrors) {
    FilesHarness h;
    WriteFileText(h.User("d/one"), "1");
    WriteFileText(h.Ro("file"), "f");
    // The listing is taken whole when the folder is opened.
    uint64_t dir = h.Call("f_opendir", A(std::string("d")));
    // "two" is written after the folder is opened and must not appear in the listing.
    ASSERT_NE(dir, 0u);
    WriteFileText(h.User("d/two"), "2");
    std::vector<std::string> names;
    while (uint64_t d = h.Call("f_readdir", dir)) names.emplace_back(reinterpret_cast<const char*>(d + 19));
    // Each record's name is read at byte 19, and f_readdir returning 0 ends the loop.
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "one"}));
    EXPECT_EQ(h.I32(h.Call("f_closedir", dir)), 0);

    for (const char* path : {"nowhere", "file"}) {
        // A missing folder and a regular file both fail with ENOENT.
        EXPECT_EQ(h.CallErr("f_opendir", A(std::string(path))), 0u) << path;
        EXPECT_EQ(h.GuestErrno(), ENOENT) << path;
    }
    EXPECT_EQ(h.CallErr("f_opendir", 0), 0u);
    EXPECT_EQ(h.GuestErrno(), ENOENT);
    // Null and foreign streams are answered without being followed.
    EXPECT_EQ(h.CallErr("f_readdir", 0), 0u);
    // A null stream gives 0 and leaves errno at the 1000 marker.
    EXPECT_EQ(h.GuestErrno(), 1000);
    // Closing a null stream returns 0, while a buffer that f_opendir never returned is refused
    // with EBADF.
    EXPECT_EQ(h.I32(h.Call("f_closedir", 0)), 0);
    uint64_t foreign[64] = {};
    EXPECT_EQ(h.Call("f_readdir", A(foreign)), 0u);
    EXPECT_EQ(h.I32(h.CallErr("f_closedir", A(foreign))), -1);
    EXPECT_EQ(h.GuestErrno(), EBADF);
    EXPECT_EQ(h.I32(h.CallErr("f_closedir", dir)), -1);  // closed already
    EXPECT_EQ(h.GuestErrno(), EBADF);
}

TEST(BionicPaths, CreateRenameRemove) {
    FilesHarness h;
    WriteFileText(h.Ro("ro.txt"), "r");
    struct Case {
        const char* what;
        const char* fn;
        std::string first;
        std::string second;
        int expected_errno;  // 0: success
    };
    const Case cases[] = {
        {"mkdir nested", "f_mkdir", "/storage/tvn/a/b", "", 0},
        {"mkdir existing", "f_mkdir", "a/b", "", 0},
        {"mkdir storage root", "f_mkdir", "/storage/tvn", "", 0},
        {"mkdir escaping", "f_mkdir", "/storage/tvn/../../esc", "", EACCES},
        {"mkdir over a file", "f_mkdir", "a/file/sub", "", ENOTDIR},
        {"rename a file", "f_rename", "a/file", "a/moved", 0},
        {"rename a missing file", "f_rename", "a/file", "a/again", ENOENT},
        {"rename out of the user layer", "f_rename", "a/moved", "/storage/tvn/../../out", EACCES},
        {"rmdir a folder with entries", "f_rmdir", "a", "", ENOTEMPTY},
        {"rmdir a file", "f_rmdir", "a/moved", "", ENOTDIR},
        {"unlink a file", "f_unlink", "a/moved", "", 0},
        {"unlink a missing file", "f_unlink", "a/moved", "", ENOENT},
        {"remove a read-only file", "f_remove", "ro.txt", "", ENOENT},
        {"remove escaping", "f_remove", "/storage/tvn/../../ro.txt", "", EACCES},
        {"rmdir an empty folder", "f_rmdir", "a/b", "", 0},
        {"rmdir a missing folder", "f_rmdir", "a/b", "", ENOENT},
        {"remove an empty folder", "f_remove", "a", "", 0},
        {"access a read-only file", "f_access", "ro.txt", "", 0},
        {"access the storage root", "f_access", "/storage/tvn", "", 0},
        {"access a missing file", "f_access", "a", "", ENOENT},
    };
    // The cases run in order on shared state: the rename moves a/file, later cases act on a/moved,
    // and "rmdir a folder with entries" still sees a/b.
    WriteFileText(h.User("a/file"), "f");
    for (const Case& c : cases) {
        int32_t r = c.second.empty() ? h.I32(h.CallErr(c.fn, A(c.first)))
                                     : h.I32(h.CallErr(c.fn, A(c.first), A(c.second)));
        EXPECT_EQ(r, c.expected_errno ? -1 : 0) << c.what;
        // A success must leave errno at the 1000 marker. "mkdir existing" is one of the successes.
        EXPECT_EQ(h.GuestErrno(), c.expected_errno ? c.expected_errno : 1000) << c.what;
    }
    // After the whole sequence nothing of the user folder a is left, and no escaping path created
    // anything outside the layers.
    EXPECT_FALSE(fs::exists(h.User("a")));
    EXPECT_TRUE(fs::exists(h.Ro("ro.txt")));
    EXPECT_FALSE(fs::exists(h.dir / "esc"));
    EXPECT_FALSE(fs::exists(h.dir / "out"));
    // A null path is refused with EACCES by the calls that change files, but with ENOENT by
    // f_access.
    for (const char* fn : {"f_mkdir", "f_rmdir", "f_unlink", "f_remove"}) {
        EXPECT_EQ(h.I32(h.CallErr(fn, 0)), -1) << fn;
        EXPECT_EQ(h.GuestErrno(), EACCES) << fn;
    }
    EXPECT_EQ(h.I32(h.CallErr("f_rename", 0, A(std::string("x")))), -1);
    EXPECT_EQ(h.GuestErrno(), EACCES);
    EXPECT_EQ(h.I32(h.CallErr("f_access", 0)), -1);
    EXPECT_EQ(h.GuestErrno(), ENOENT);
}

TEST(BionicPaths, CurrentDirectory) {
    FilesHarness h;
    // A null buffer makes the call allocate one. It is released with std::free.
    uint64_t block = h.Call("f_getcwd", 0, 0);
    ASSERT_NE(block, 0u);
    EXPECT_STREQ(reinterpret_cast<char*>(block), "/storage/tvn");
    std::free(reinterpret_cast<void*>(block));
    char buffer[32];
    // "/storage/tvn" is 12 characters plus its terminator, so a size of 13 is the smallest that
    // fits.
    for (uint64_t size : {13u, 32u}) {
        std::memset(buffer, 'x', sizeof(buffer));
        EXPECT_EQ(h.Call("f_getcwd", A(buffer), size), A(buffer)) << size;
        EXPECT_STREQ(buffer, "/storage/tvn");
    }
    struct {
        uint64_t size;
        int expected_errno;
    } failures[] = {{0, EINVAL}, {5, ERANGE}, {12, ERANGE}};
    // Size 0 gives EINVAL and sizes 5 and 12 give ERANGE; in each case the buffer is left
    // untouched.
    for (const auto& f : failures) {
        std::memset(buffer, 'x', sizeof(buffer));
        EXPECT_EQ(h.CallErr("f_getcwd", A(buffer), f.size), 0u) << f.size;
        EXPECT_EQ(h.GuestErrno(), f.expected_errno) << f.size;
        EXPECT_EQ(buffer[0], 'x');
    }
    // chdir reports success, yet the working directory stays /storage/tvn.
    EXPECT_EQ(h.I32(h.Call("f_chdir", A(std::string("/elsewhere")))), 0);
    EXPECT_EQ(h.Call("f_getcwd", A(buffer), 32), A(buffer));
    EXPECT_STREQ(buffer, "/storage/tvn");
}

TEST(BionicPaths, Realpath) {
    FilesHarness h;
    WriteFileText(h.User("a.txt"), "a");
    WriteFileText(h.Ro("dir/b.txt"), "b");
    struct {
        std::string path;
        const char* expected;  // null: fails
        int expected_errno;
    } cases[] = {
        {"a.txt", "/storage/tvn/a.txt", 0},
        {"./dir/../dir/b.txt", "/storage/tvn/dir/b.txt", 0},
        {"/storage/tvn//dir/./", "/storage/tvn/dir", 0},
        {"/data/data/dar.iz.oruvo.re_ziv/files/a.txt", "/data/data/dar.iz.oruvo.re_ziv/files/a.txt", 0},
        {"/proc/cpuinfo", "/proc/cpuinfo", 0},
        {".", "/storage/tvn", 0},
        {"missing.txt", nullptr, ENOENT},
        {"dir/../../tvn/../x", nullptr, ENOENT},
        {"", nullptr, ENOENT},
        {std::string(4096, 'a'), nullptr, ENAMETOOLONG},
        {"x/" + std::string(4090, '.'), nullptr, ENAMETOOLONG},
    };
    char buffer[4096];
    for (const auto& c : cases) {
        // Only the first 64 bytes are filled, enough to show whether a failing call wrote
        // anything.
        std::memset(buffer, 'x', 64);
        uint64_t r = h.CallErr("f_realpath", A(c.path), A(buffer));
        if (c.expected) {
            EXPECT_EQ(r, A(buffer)) << c.path;
            EXPECT_STREQ(buffer, c.expected);
            // A successful resolution leaves the 1000 marker in place.
            EXPECT_EQ(h.GuestErrno(), 1000);
        } else {
            EXPECT_EQ(r, 0u) << c.path.substr(0, 40);
            EXPECT_EQ(h.GuestErrno(), c.expected_errno) << c.path.substr(0, 40);
            EXPECT_EQ(buffer[0], 'x');
        }
    }
    // A null buffer makes realpath allocate the result; it is released with std::free.
    uint64_t block = h.Call("f_realpath", A(std::string("dir/b.txt")), 0);
    ASSERT_NE(block, 0u);
    EXPECT_STREQ(reinterpret_cast<char*>(block), "/storage/tvn/dir/b.txt");
    std::free(reinterpret_cast<void*>(block));
    EXPECT_EQ(h.CallErr("f_realpath", 0, A(buffer)), 0u);
    EXPECT_EQ(h.GuestErrno(), ENOENT);
}

TEST(BionicPaths, FixedAnswers) {
    FilesHarness h;
    std::string p = "a";
    char buffer[16];
    // readlink fails with EINVAL and a full 64-bit -1.
    EXPECT_EQ(h.CallErr("f_readlink", A(p), A(buffer), sizeof(buffer)), ~0ull);
    EXPECT_EQ(h.GuestErrno(), EINVAL);
    EXPECT_EQ(h.I32(h.CallErr("f_symlink", A(p), A(p))), -1);
    EXPECT_EQ(h.GuestErrno(), ENOSYS);
    EXPECT_EQ(h.I32(h.CallErr("f_link", A(p), A(p))), -1);
    EXPECT_EQ(h.GuestErrno(), ENOSYS);
    EXPECT_EQ(h.CallErr("f_sendfile", 1, 0), ~0ull);
    EXPECT_EQ(h.GuestErrno(), ENOSYS);
    // fchmod and fchown succeed without changing anything, and leave errno at the marker.
    EXPECT_EQ(h.I32(h.CallErr("f_fchmod", 1)), 0);
    EXPECT_EQ(h.I32(h.CallErr("f_fchown", 1)), 0);
    EXPECT_EQ(h.GuestErrno(), 1000);
    EXPECT_EQ(h.Call("f_pathconf", A(p)), 255u);
    uint64_t result = 0xDEADBEEF;
    // getpwuid_r returns ENOENT as its result rather than through errno, and clears the output
    // pointer from its non-zero starting value.
    EXPECT_EQ(h.I32(h.Call("f_getpwuid_r", A(&result))), ENOENT);
    EXPECT_EQ(result, 0u);
}

}  // namespace
