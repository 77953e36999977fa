// Stdio streams from guest code: round trips through both file-system layers with copy-up,
// the standard stream records, errno on failures, descriptor ownership, and the printf
// family's stream, heap and fortified forms.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bionic/guest_fds.h"
#include "bionic_harness.h"

namespace {

using tvn_test::ReadFileText;
using tvn_test::WriteFileText;

uint64_t A(const void* p) { return reinterpret_cast<uint64_t>(p); }

const std::string kFiles = "/data/data/dar.iz.oruvo.re_ziv/files/";

struct StdioHarness : tvn_test::BionicHarness {
    StdioHarness() { Boot({"bionic_stdio"}); }

    int32_t I(uint64_t v) { return static_cast<int32_t>(v); }
    uint64_t Std(int i) { return GuestStdStreamRecord(i); }
    uint64_t Open(const std::string& path, const char* mode) { return CallHost("fopen", {A(path.c_str()), A(mode)}); }
    std::filesystem::path ReadOnly(const std::string& rel) { return dir / "readonly" / rel; }
    std::filesystem::path User(const std::string& rel) { return dir / "userdata" / rel; }
};

TEST(BionicStdio, ReadOnlyFileReadThenChangedThroughCopyUp) {
    StdioHarness h;
    WriteFileText(h.ReadOnly("save.dat"), "hello world");
    std::string path = kFiles + "save.dat";
    char buf[64] = {};
    EXPECT_EQ(h.Call("slurp", A(path.c_str()), A(buf), sizeof(buf)), 11u);
    EXPECT_STREQ(buf, "hello world");
    EXPECT_FALSE(std::filesystem::exists(h.User("save.dat")));

    // Update in place: copied up first, the read-only file never touched.
    EXPECT_EQ(h.I(h.Call("patch_at", A(path.c_str()), 6, A("W"), 1)), 0);
    EXPECT_EQ(ReadFileText(h.User("save.dat")), "hello World");
    EXPECT_EQ(ReadFileText(h.ReadOnly("save.dat")), "hello world");
    std::memset(buf, 0, sizeof(buf));
    EXPECT_EQ(h.Call("slurp", A(path.c_str()), A(buf), sizeof(buf)), 11u);
    EXPECT_STREQ(buf, "hello World");

    // Append keeps the old contents.
    WriteFileText(h.ReadOnly("log.txt"), "abc");
    EXPECT_EQ(h.I(h.Call("append_text", A((kFiles + "log.txt").c_str()), A("def"))), 0);
    EXPECT_EQ(ReadFileText(h.User("log.txt")), "abcdef");
    EXPECT_EQ(ReadFileText(h.ReadOnly("log.txt")), "abc");

    // A plain "w" copies nothing: the user layer gets a new file.
    WriteFileText(h.ReadOnly("new.txt"), "old contents");
    EXPECT_EQ(h.I(h.Call("write_new", A((kFiles + "new.txt").c_str()), A("wb"))), 0);
    EXPECT_EQ(ReadFileText(h.User("new.txt")), "<42|text|2.50>");
    EXPECT_EQ(ReadFileText(h.ReadOnly("new.txt")), "old contents");
}

TEST(BionicStdio, SyntheticProcFilesRead) {
    StdioHarness h;
    char buf[4096] = {};
    long n = static_cast<long>(h.Call("slurp", A("/proc/cpuinfo"), A(buf), sizeof(buf) - 1));
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, n), ReadFileText(h.vfs.proc_dir / "cpuinfo"));
}

TEST(BionicStdio, ModesAreReducedForTheHost) {
    StdioHarness h;
    WriteFileText(h.User("m.txt"), "xyz");
    std::string path = kFiles + "m.txt";
    char c = 0;
    const struct {
        const char* mode;
        bool reads;
        bool writes;
        const char* after;  // the file after one byte was read and one written
    } cases[] = {
        {"rbe", true, false, "xyz"}, {"r", true, false, "xyz"}, {"", true, false, "xyz"},
        {"r+", true, true, "xQz"},   {"w+", false, true, "Q"},  {"ab", false, true, "xyzQ"},
        {"a+e", true, true, "xyzQ"}, {"wt", false, true, "Q"},
    };
    for (const auto& t : cases) {
        WriteFileText(h.User("m.txt"), "xyz");
        uint64_t f = h.Open(path, t.mode);
        ASSERT_NE(f, 0u) << t.mode;
        EXPECT_EQ(h.CallHost("fread", {A(&c), 1, 1, f}), t.reads ? 1u : 0u) << t.mode;
        h.CallHost("fseek", {f, 0, SEEK_CUR});
        EXPECT_EQ(h.CallHost("fwrite", {A("Q"), 1, 1, f}), t.writes ? 1u : 0u) << t.mode;
        EXPECT_EQ(h.I(h.CallHost("fclose", {f})), 0) << t.mode;
        EXPECT_EQ(ReadFileText(h.User("m.txt")), t.after) << t.mode;
    }
    // "x" asks for a new file: an existing one is never truncated.
    WriteFileText(h.User("m.txt"), "xyz");
    SetGuestErrno(0);
    EXPECT_EQ(h.Open(path, "wx"), 0u);
    EXPECT_EQ(h.GuestErrno(), EEXIST);
    EXPECT_EQ(ReadFileText(h.User("m.txt")), "xyz");
    uint64_t f = h.Open(kFiles + "fresh.txt", "wx");
    ASSERT_NE(f, 0u);
    h.CallHost("fclose", {f});
    // A mode without "r", "w" or "a" opens nothing.
    EXPECT_EQ(h.Open(path, "+"), 0u);
    EXPECT_EQ(h.GuestErrno(), EINVAL);
}

// fopen opens as open does: a file that only the read-only layer holds exists for "x", and a
// created file is the user's alone.
TEST(BionicStdio, OpensShareTheFilesFamilysRules) {
    StdioHarness h;
    WriteFileText(h.ReadOnly("ro.txt"), "keep");
    SetGuestErrno(0);
    EXPECT_EQ(h.Open(kFiles + "ro.txt", "wx"), 0u);
    EXPECT_EQ(h.GuestErrno(), EEXIST);
    EXPECT_FALSE(std::filesystem::exists(h.User("ro.txt")));
    EXPECT_EQ(ReadFileText(h.ReadOnly("ro.txt")), "keep");

    uint64_t f = h.Open(kFiles + "made.txt", "w");
    ASSERT_NE(f, 0u);
    EXPECT_EQ(h.I(h.CallHost("fclose", {f})), 0);
    EXPECT_EQ(std::filesystem::status(h.User("made.txt")).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(BionicStdio, OpenFailuresSetErrno) {
    StdioHarness h;
    SetGuestErrno(0);
    EXPECT_EQ(h.Open(kFiles + "missing.bin", "rb"), 0u);
    EXPECT_EQ(h.GuestErrno(), ENOENT);
    EXPECT_EQ(h.Open(kFiles + "../../../../../../etc/escape", "wb"), 0u);
    EXPECT_EQ(h.GuestErrno(), EACCES);
    SetGuestErrno(0);
    EXPECT_EQ(h.CallHost("fopen", {0, A("r")}), 0u);
    EXPECT_EQ(h.CallHost("fopen", {A(kFiles.c_str()), 0}), 0u);
    EXPECT_EQ(h.GuestErrno(), 0);
    // r+ of a file in no layer: nothing to copy up, the open fails.
    EXPECT_EQ(h.Open(kFiles + "nowhere.txt", "r+"), 0u);
    EXPECT_EQ(h.GuestErrno(), ENOENT);
}

TEST(BionicStdio, StreamsThatAreNoneFailWithEbadf) {
    StdioHarness h;
    char buf[8];
    const uint64_t bogus = A(buf);  // never handed out by fopen
    for (uint64_t stream : {uint64_t{0}, bogus}) {
        SetGuestErrno(0);
        EXPECT_EQ(h.CallHost("fread", {A(buf), 1, 1, stream}), 0u);
        EXPECT_EQ(h.GuestErrno(), EBADF);
        SetGuestErrno(0);
        EXPECT_EQ(h.I(h.CallHost("fclose", {stream})), -1);
        EXPECT_EQ(h.GuestErrno(), EBADF);
        EXPECT_EQ(h.CallHost("fgets", {A(buf), sizeof(buf), stream}), 0u);
        EXPECT_EQ(h.I(h.CallHost("fputc", {'a', stream})), -1);
        EXPECT_EQ(h.I(h.CallHost("getc", {stream})), -1);
        EXPECT_EQ(h.I(h.CallHost("fileno", {stream})), -1);
        EXPECT_EQ(h.I(h.CallHost("fseek", {stream, 0, 0})), -1);
        EXPECT_EQ(h.I(h.CallHost("ftell", {stream})), -1);
        EXPECT_EQ(h.I(h.CallHost("feof", {stream})), 0);
        EXPECT_EQ(h.I(h.CallHost("setvbuf", {stream, 0, 2, 0})), -1);
        EXPECT_EQ(h.GuestErrno(), EBADF);
        // The formatted family answers as it always did: fprintf still gives the length.
        EXPECT_EQ(h.I(h.CallHost("fprintf", {stream, A("abc")})), 3);
        EXPECT_EQ(h.I(h.CallHost("fscanf", {stream, A("%d"), A(buf)})), -1);
    }
    // A stream closed once is gone: a second fclose fails instead of freeing it again.
    WriteFileText(h.User("twice.txt"), "x");
    uint64_t f = h.Open(kFiles + "twice.txt", "r");
    ASSERT_NE(f, 0u);
    EXPECT_EQ(h.I(h.CallHost("fclose", {f})), 0);
    EXPECT_EQ(h.I(h.CallHost("fclose", {f})), -1);
    EXPECT_EQ(h.GuestErrno(), EBADF);
}

TEST(BionicStdio, DescriptorsAreGuestOwnedUntilFclose) {
    StdioHarness h;
    WriteFileText(h.User("fd.txt"), "data");
    uint64_t f = h.Open(kFiles + "fd.txt", "r");
    ASSERT_NE(f, 0u);
    int32_t fd = h.I(h.CallHost("fileno", {f}));
    EXPECT_GT(fd, 2);
    EXPECT_TRUE(IsGuestFd(fd));
    EXPECT_EQ(h.I(h.CallHost("fclose", {f})), 0);
    EXPECT_FALSE(IsGuestFd(fd));

    // fdopen over a descriptor the guest owns takes it over; fclose gives it back.
    int host_fd = open(h.User("fd.txt").c_str(), O_RDONLY | O_CLOEXEC);
    int32_t guest_fd = AdoptGuestFd(host_fd);
    ASSERT_GE(guest_fd, 0);
    uint64_t g = h.CallHost("fdopen", {static_cast<uint64_t>(guest_fd), A("re")});
    ASSERT_NE(g, 0u);
    char buf[8] = {};
    EXPECT_EQ(h.CallHost("fread", {A(buf), 1, 4, g}), 4u);
    EXPECT_STREQ(buf, "data");
    EXPECT_EQ(h.I(h.CallHost("fclose", {g})), 0);
    EXPECT_FALSE(IsGuestFd(guest_fd));
    EXPECT_EQ(fcntl(guest_fd, F_GETFD), -1);

    // Descriptors the guest does not own are refused; the standard ones get a duplicate.
    SetGuestErrno(0);
    EXPECT_EQ(h.CallHost("fdopen", {uint64_t{400}, A("r")}), 0u);
    EXPECT_EQ(h.GuestErrno(), EBADF);
    uint64_t out = h.CallHost("fdopen", {1, A("w")});
    ASSERT_NE(out, 0u);
    EXPECT_NE(h.I(h.CallHost("fileno", {out})), 1);
    EXPECT_EQ(h.I(h.CallHost("fclose", {out})), 0);
    EXPECT_NE(fcntl(1, F_GETFD), -1);
}

TEST(BionicStdio, StandardStreamRecords) {
    StdioHarness h;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(h.I(h.CallHost("fileno", {h.Std(i)})), i);
    testing::internal::CaptureStdout();
    EXPECT_EQ(h.I(h.Call("say_fprintf", h.Std(1), 7)), 10);
    EXPECT_EQ(h.I(h.CallHost("fclose", {h.Std(1)})), 0);  // stays open
    EXPECT_EQ(h.I(h.cpu.CallGuestWithFloats(h.Sym("say_printf"), {1, A("x")}, {2.5})), 15);
    EXPECT_EQ(h.I(h.Call("say_vprintf", A("%s=%d;"), A("v"), 3)), 4);
    EXPECT_EQ(h.I(h.Call("say_vfprintf", h.Std(1), A("[%c%d]"), 'q', 9)), 4);
    EXPECT_GE(h.I(h.CallHost("puts", {A("line")})), 0);
    EXPECT_EQ(h.I(h.CallHost("fputs", {A("fputs\n"), h.Std(1)})), 1);
    EXPECT_EQ(h.I(h.CallHost("fflush", {h.Std(1)})), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fprintf 7\nprintf 1 2.5 x\nv=3;[q9]line\nfputs\n");

    testing::internal::CaptureStderr();
    EXPECT_EQ(h.CallHost("fwrite", {A("err!"), 1, 4, h.Std(2)}), 4u);
    EXPECT_EQ(h.I(h.CallHost("fputc", {'\n', h.Std(2)})), '\n');
    EXPECT_EQ(h.I(h.CallHost("fflush", {0})), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "err!\n");
}

TEST(BionicStdio, PerrorTellsTheGuestErrno) {
    StdioHarness h;
    testing::internal::CaptureStderr();
    h.Call("set_guest_errno", ENOENT);
    errno = EPERM;  // the host's own errno is something else
    h.CallHost("perror", {A("open save")});
    h.Call("set_guest_errno", EACCES);
    h.CallHost("perror", {0});
    h.CallHost("perror", {A("")});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "open save: No such file or directory\nPermission denied\nPermission denied\n");
}

TEST(BionicStdio, ReadingAndScanning) {
    StdioHarness h;
    WriteFileText(h.User("text.txt"), "HeLLo\nWorld\nthree\n");
    std::string path = kFiles + "text.txt";
    char out[64];
    // Ends at EOF: tolower keeps EOF as EOF.
    EXPECT_EQ(h.I(h.Call("lower_copy", A(path.c_str()), A(out), sizeof(out))), 18);
    EXPECT_STREQ(out, "hello\nworld\nthree\n");
    EXPECT_EQ(h.I(h.Call("count_lines", A(path.c_str()))), 3);

    WriteFileText(h.User("scan.txt"), "12 word 0.25\n");
    int32_t number = 0;
    char word[16] = {};
    uint64_t value[2] = {};
    EXPECT_EQ(h.I(h.Call("scan_file", A((kFiles + "scan.txt").c_str()), A(&number), A(word), A(value))), 3);
    EXPECT_EQ(number, 12);
    EXPECT_STREQ(word, "word");
    EXPECT_EQ(value[0], 0u);  // binary128 0.25
    EXPECT_EQ(value[1], 0x3FFD000000000000ull);

    // End of file leaves the guest errno alone.
    h.Call("set_guest_errno", 0);
    char buf[64];
    EXPECT_EQ(h.Call("slurp", A(path.c_str()), A(buf), sizeof(buf)), 18u);
    EXPECT_EQ(h.I(h.Call("guest_errno")), 0);
}

TEST(BionicStdio, ErrorsFlagsAndPositions) {
    StdioHarness h;
    WriteFileText(h.User("ro.txt"), "abc");
    uint64_t f = h.Open(kFiles + "ro.txt", "r");
    ASSERT_NE(f, 0u);
    SetGuestErrno(0);
    EXPECT_EQ(h.CallHost("fwrite", {A("x"), 1, 1, f}), 0u);  // a read-only stream
    EXPECT_EQ(h.GuestErrno(), EBADF);
    EXPECT_EQ(h.I(h.CallHost("ferror", {f})), 1);
    h.CallHost("clearerr", {f});
    EXPECT_EQ(h.I(h.CallHost("ferror", {f})), 0);
    EXPECT_EQ(h.I(h.CallHost("fseek", {f, static_cast<uint64_t>(-10), SEEK_SET})), -1);
    EXPECT_EQ(h.GuestErrno(), EINVAL);
    SetGuestErrno(0);
    EXPECT_EQ(h.CallHost("fread", {A(&f), ~0ull, 2, f}), 0u);  // size x count overflows
    EXPECT_EQ(h.GuestErrno(), EOVERFLOW);
    EXPECT_NE(h.I(h.CallHost("setvbuf", {f, 0, 7, 0})), 0);
    EXPECT_EQ(h.GuestErrno(), EINVAL);
    EXPECT_EQ(h.I(h.CallHost("setvbuf", {f, 0, 2, 0})), 0);
    h.CallHost("fclose", {f});

    // Positions are 64-bit: past 4 GiB in a sparse file.
    uint64_t big = h.Open(kFiles + "big.bin", "w+b");
    ASSERT_NE(big, 0u);
    const uint64_t five_gib = 5ull << 30;
    EXPECT_EQ(h.I(h.CallHost("fseeko", {big, five_gib, SEEK_SET})), 0);
    EXPECT_EQ(h.CallHost("ftello", {big}), five_gib);
    EXPECT_EQ(h.CallHost("fwrite", {A("!"), 1, 1, big}), 1u);
    EXPECT_EQ(h.CallHost("ftell", {big}), five_gib + 1);
    h.CallHost("rewind", {big});
    EXPECT_EQ(h.CallHost("ftell", {big}), 0u);
    EXPECT_EQ(h.I(h.CallHost("fclose", {big})), 0);
    EXPECT_EQ(std::filesystem::file_size(h.User("big.bin")), five_gib + 1);
}

TEST(BionicStdio, HeapAndBufferForms) {
    StdioHarness h;
    char buf[64];
    const uint64_t three[2] = {0, 0x4000800000000000ull};  // binary128 3.0
    EXPECT_EQ(h.I(h.Call("say_sprintf", A(buf), 42, A(three))), 13);
    EXPECT_STREQ(buf, "[00042|3.000]");
    char* text = nullptr;
    EXPECT_EQ(h.I(h.Call("say_vasprintf", A(&text), A("%s-%d"), A("x"), 5)), 3);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "x-5");
    std::free(text);
    EXPECT_EQ(h.I(h.Call("say_vasprintf", A(&text), A(""))), 0);
    EXPECT_STREQ(text, "");
    std::free(text);
    // Fortified forms within their object sizes behave as the plain ones (~0: size unknown).
    EXPECT_EQ(h.I(h.Call("say_vsnprintf_chk", A(buf), 4, 4, A("%d"), 12345)), 5);
    EXPECT_STREQ(buf, "123");
    EXPECT_EQ(h.I(h.Call("say_vsnprintf_chk", A(buf), 64, ~0ull, A("%s"), A("ok"))), 2);
    EXPECT_EQ(h.I(h.Call("say_vsprintf_chk", A(buf), 6, A("%d"), 12345)), 5);
    EXPECT_STREQ(buf, "12345");
}

using BionicStdioDeathTest = testing::Test;

TEST_F(BionicStdioDeathTest, FortifiedFormsCheckTheirObjectSize) {
    static char buf[8];
    EXPECT_DEATH(
        {
            StdioHarness h;
            h.Call("say_vsnprintf_chk", A(buf), 9, 8, A("%d"), 1);
        },
        "\\[FORTIFY\\] __vsnprintf_chk: buffer overflow detected LR=0x[0-9a-f]{16}");
    EXPECT_DEATH(
        {
            StdioHarness h;
            h.Call("say_vsprintf_chk", A(buf), 8, A("%s"), A("12345678"));
        },
        "\\[FORTIFY\\] __vsprintf_chk: buffer overflow detected LR=0x[0-9a-f]{16}");
    EXPECT_DEATH(
        {
            StdioHarness h;
            h.CallHost("__fwrite_chk", {A(buf), 3, 3, h.Std(2), 8});
        },
        "\\[FORTIFY\\] __fwrite_chk: buffer overflow detected LR=0x[0-9a-f]{16}");
}

}  // namespace
