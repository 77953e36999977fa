/*
 * Tests for a layer that offers Windows API calls on top of POSIX: UTF-8 and wide-text conversion,
 * the module file name, virtual memory, aligned allocation, a 128-bit compare-exchange, the
 * performance counter and Sleep, file handles, stat and stdio streams, a ShellExecute limited to
 * web addresses, the invalid-parameter handler and MessageBox output. Each test calls the layer
 * directly and checks return values, buffer contents and side effects. Two tests change
 * process-wide state and restore it before they end: the PATH variable and the stored
 * invalid-parameter handler.
 */
#include "platform/win_base.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// One conversion case: length -1 means up to and including the NUL, so the expected count then
// includes the terminator.
struct Utf8Case {
    std::string bytes;
    int length;
    std::wstring expected;  // characters produced, terminator excluded
};

// Each case first asks for the size with a null destination, then converts into a buffer
// pre-filled with '#'. Bad bytes such as a stray 0x80 are dropped. An explicit length still stops
// at an embedded NUL, so the length-10 case yields only "ab".
TEST(WinText, MultiByteToWideCharTable) {
    const std::vector<Utf8Case> cases = {
        {"h\xC3\xA9llo", -1, L"h\u00e9llo"},
        {"h\xC3\xA9llo", 6, L"h\u00e9llo"},
        {std::string("A\x80" "B"), -1, L"AB"},
        {std::string("ab\0cdefghij", 11), 10, L"ab"},
        {"\xF0\x9F\x98\x80", -1, L"\U0001F600"},
        {"\xE2\x82\xAC", 2, L""},  // cut short: the lead byte is skipped, the rest is a stray
    };
    for (const auto& c : cases) {
        // Example: "h\xC3\xA9llo" with -1 gives 5 characters plus 1 for the terminator, so 6; with
        // length 6 it gives 5.
        int terminator = c.length < 0 ? 1 : 0;
        int n = MultiByteToWideChar(CP_UTF8, 0, c.bytes.c_str(), c.length, nullptr, 0);
        EXPECT_EQ(n, static_cast<int>(c.expected.size()) + terminator) << c.bytes;
        // The extra '#' slot past n lets the second call show it writes no more than n; only the
        // expected characters are compared.
        std::vector<wchar_t> buf(n + 1, L'#');
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, c.bytes.c_str(), c.length, buf.data(), n), n);
        EXPECT_EQ(std::wstring(buf.data(), c.expected.size()), c.expected);
    }
    // A null source yields 0.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, nullptr, 0), 0);
}

// A destination smaller than the input gets as many characters as fit, and the call returns that
// count, not the size it would need.
TEST(WinText, SmallDestinationTruncates) {
    wchar_t buf[8] = {};
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcde", 5, buf, 3), 3);
    EXPECT_EQ(std::wstring(buf, 3), L"abc");
    char out[8] = {};
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"abcde", -1, out, 2, nullptr, nullptr), 2);
}

// One character for each UTF-8 length: 1+2+3+4 bytes plus the NUL gives 11. With length 2, only
// 'A' and 'é' are encoded, so 1+2 = 3.
TEST(WinText, WideCharToMultiByteEncodesEveryRange) {
    const wchar_t text[] = {0x41, 0xE9, 0x20AC, 0x1F600, 0};
    char out[32] = {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof(out), nullptr, nullptr);
    EXPECT_EQ(n, 1 + 2 + 3 + 4 + 1);
    EXPECT_STREQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, 2, nullptr, 0, nullptr, nullptr), 3);
}

// The path is absolute. A one-character buffer gets only a NUL and the call returns 0. A
// four-character buffer gets the first 3 characters of the path plus the NUL, and the call returns
// 3.
TEST(WinProcess, ModuleFileNameTruncates) {
    wchar_t full[4096];
    DWORD n = GetModuleFileNameW(nullptr, full, 4096);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(full[0], L'/');
    wchar_t one[1] = {L'#'};
    EXPECT_EQ(GetModuleFileNameW(nullptr, one, 1), 0u);
    EXPECT_EQ(one[0], L'\0');
    wchar_t four[4];
    EXPECT_EQ(GetModuleFileNameW(nullptr, four, 4), 3u);
    EXPECT_EQ(std::wstring(four), std::wstring(full, 3));
    char narrow[4096];
    EXPECT_GT(GetModuleFileNameA(nullptr, narrow, sizeof(narrow)), 0u);
}

// A zero size is refused. A one-byte request still gives a whole zero-filled page.
TEST(WinMemory, AllocAndReleaseWholeRegion) {
    EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE), nullptr);
    auto* one = static_cast<unsigned char*>(VirtualAlloc(nullptr, 1, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(one, nullptr);
    long page = sysconf(_SC_PAGESIZE);
    for (long i = 0; i < page; ++i) ASSERT_EQ(one[i], 0);
    EXPECT_TRUE(VirtualFree(one, 0, MEM_RELEASE));

    const size_t size = 4 << 20;
    auto* big = static_cast<unsigned char*>(VirtualAlloc(nullptr, size, 0x3000, PAGE_READWRITE));
    ASSERT_NE(big, nullptr);
    // Touching the last byte shows the whole 4 MiB region is usable before it is released.
    big[size - 1] = 1;
    EXPECT_TRUE(VirtualFree(big, 0, MEM_RELEASE));
    // mincore fails with ENOMEM on unmapped pages: none of the region may remain.
    std::vector<unsigned char> vec(size / page);
    // Each page of the released region is checked separately.
    for (size_t off = 0; off < size; off += page) {
        EXPECT_NE(mincore(big + off, page, vec.data()), 0) << off;
    }
    // A null address is refused, and so is a free type that carries neither MEM_RELEASE nor
    // MEM_DECOMMIT.
    EXPECT_FALSE(VirtualFree(nullptr, 0, MEM_RELEASE));
    EXPECT_FALSE(VirtualFree(one, 0, 0x1234 & ~(MEM_RELEASE | MEM_DECOMMIT)));
}

// An alignment of 4 still gives at least 8-byte alignment. 24 is refused because it is not a power
// of two. 256 is honoured, and freeing null does nothing.
TEST(WinMemory, AlignedMalloc) {
    void* a = _aligned_malloc(32, 4);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
    _aligned_free(a);
    EXPECT_EQ(_aligned_malloc(32, 24), nullptr);
    void* b = _aligned_malloc(100, 256);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 256, 0u);
    _aligned_free(b);
    _aligned_free(nullptr);
}

// Arguments are destination, high, low, comparand. {1,3} does not match {1,2}: the call returns 0,
// leaves the destination unchanged and copies it into the comparand. The retry then matches and
// stores low 10 at [0] and high 20 at [1].
TEST(WinMemory, CompareExchange128) {
    alignas(16) int64_t dest[2] = {1, 2};
    int64_t comparand[2] = {1, 3};
    EXPECT_EQ(_InterlockedCompareExchange128(dest, 20, 10, comparand), 0);
    EXPECT_EQ(dest[0], 1);
    EXPECT_EQ(dest[1], 2);
    EXPECT_EQ(comparand[1], 2);
    EXPECT_EQ(_InterlockedCompareExchange128(dest, 20, 10, comparand), 1);
    EXPECT_EQ(dest[0], 10);
    EXPECT_EQ(dest[1], 20);
}

// Null outputs fail. The frequency is 1e9, so ticks are nanoseconds and Sleep(2) must advance the
// counter by at least 2,000,000.
TEST(WinTime, CounterAndSleep) {
    LARGE_INTEGER f{}, a{}, b{};
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
    EXPECT_FALSE(QueryPerformanceFrequency(nullptr));
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_EQ(f.QuadPart, 1000000000);
    QueryPerformanceCounter(&a);
    Sleep(0);
    Sleep(2);
    QueryPerformanceCounter(&b);
    EXPECT_GE(b.QuadPart - a.QuadPart, 2000000);
}

// After writing 11 bytes, a move of -5 with the unknown method 7 is taken from the current
// position, giving 6. The read then returns "world", and truncating to 3 shows in fstat.
TEST(WinFiles, HandlesSeekStatAndStreams) {
    tvn_test::TempDir dir;
    std::string path = (dir / "f.bin").string();
    int fd = _wopen(path.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, "hello world", 11, &written, nullptr));
    EXPECT_EQ(written, 11u);
    LARGE_INTEGER pos{};
    ASSERT_TRUE(SetFilePointerEx(h, LARGE_INTEGER{-5}, &pos, 7));  // unknown method: from current
    EXPECT_EQ(pos.QuadPart, 6);
    char buf[8] = {};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(h, buf, 5, &got, nullptr));
    EXPECT_EQ(std::string(buf, got), "world");
    EXPECT_EQ(_chsize_s(fd, 3), 0);
    struct __stat64 st{};
    ASSERT_EQ(_fstat64(fd, &st), 0);
    EXPECT_EQ(st.st_size, 3);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_GT(st.st_mtime, 0);
    EXPECT_EQ(_commit(fd), 0);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(-1)));

    // A failed stat leaves the output struct untouched, so the 77 survives.
    struct __stat64 untouched{};
    untouched.st_size = 77;
    EXPECT_EQ(_wstat64((dir / "missing").c_str(), &untouched), -1);
    EXPECT_EQ(untouched.st_size, 77);
    EXPECT_EQ(_wstat64(Utf8ToWideLocal(path.c_str()).c_str(), &st), 0);

    // A fresh stream sees the truncated size 3 at its end.
    FILE* f = _wfopen(path.c_str(), L"rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(_fseeki64(f, 0, SEEK_END), 0);
    EXPECT_EQ(_ftelli64(f), 3);
    fclose(f);
}

// Refused: empty or null targets, plain paths, file URLs, text starting with a dash, and any verb
// other than "open" even with a valid web address.
TEST(WinProcess, ShellExecuteRefusesWhatIsNoWebAddress) {
    EXPECT_FALSE(ShellExecuteW(nullptr, L"open", L"", nullptr, nullptr, 1));
    EXPECT_FALSE(ShellExecuteW(nullptr, L"open", nullptr, nullptr, nullptr, 1));
    EXPECT_FALSE(ShellExecuteW(nullptr, L"open", L"/etc/passwd", nullptr, nullptr, 1));
    EXPECT_FALSE(ShellExecuteW(nullptr, L"open", L"file:///etc/passwd", nullptr, nullptr, 1));
    EXPECT_FALSE(ShellExecuteW(nullptr, L"open", L"-a Calculator", nullptr, nullptr, 1));
    EXPECT_FALSE(ShellExecuteW(nullptr, L"edit", L"https://example.org/", nullptr, nullptr, 1));
}

// Only http or https, in any case, with a non-empty host (userinfo and port aside, bracketed IPv6
// included) and no space, tab, newline or DEL pass.
TEST(WinProcess, OnlyWebAddressesWithAHostAndNoControlCharactersAreOpenable) {
    const struct {
        const char* text;
        bool openable;
    } cases[] = {
        {"https://example.org/", true},
        {"http://example.org", true},
        {"HTTPS://Example.com/Path", true},
        {"hTtP://user@example.org:8080/a?b#c", true},
        {"http://[::1]:80/", true},
        {"ftp://example.org/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"mailto:someone@example.org", false},
        {"https://", false},
        {"https:///path", false},
        {"http://user@/", false},
        {"http://:80/", false},
        {"http://[]/", false},
        {"https://example.org/a b", false},
        {"https://example.org/\n--flag", false},
        {"https://example.org/\x7f", false},
        {"https://exa\tmple.org/", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsOpenableWebAddress(c.text), c.openable) << c.text;
}

TEST(WinProcess, ShellExecuteReportsAFailedStart) {
    const char* old = getenv("PATH");
    std::string saved = old ? old : "";
    // With PATH pointing at a missing folder no launcher can start, so a null verb on a valid
    // address must still report failure. PATH is restored afterwards.
    setenv("PATH", "/nonexistent-tvn", 1);
    EXPECT_FALSE(ShellExecuteW(nullptr, nullptr, L"https://example.org/", nullptr, nullptr, 1));
    setenv("PATH", saved.c_str(), 1);
}

// Setting returns the previous handler. The second call gets back the first handler and leaves
// null stored again.
TEST(WinProcess, InvalidParameterHandlerIsOnlyStored) {
    auto handler = +[](const wchar_t*, const wchar_t*, const wchar_t*, unsigned int, uintptr_t) {};
    EXPECT_EQ(_set_invalid_parameter_handler(handler), nullptr);
    EXPECT_EQ(_set_invalid_parameter_handler(nullptr), handler);
}

// Each call returns 1 and writes one "[TVN] " line to stderr. With a null title and body, nothing
// follows the tag.
TEST(WinProcess, MessageBoxWritesOneTaggedLine) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxW(nullptr, L"body", L"Title", 0), 1);
    EXPECT_EQ(MessageBoxW(nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[TVN] Title: body\n[TVN] \n");
}

}  // namespace
