// An address from outside through the URL cracker: any text either cracks or is refused,
// and each component lands in its caller's buffer cut to the capacity and terminated.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "platform/win_base.h"
#include "platform/winhttp_shim.h"

namespace {

// One component buffer of exactly `capacity` characters, so that any write past it is seen.
struct Slot {
    explicit Slot(DWORD capacity) : text(capacity ? std::make_unique<wchar_t[]>(capacity) : nullptr), cap(capacity) {}
    std::unique_ptr<wchar_t[]> text;
    DWORD cap;
};

void Check(const Slot& slot, wchar_t* pointer, DWORD length, const char* name) {
    if (pointer != slot.text.get()) tvn_fuzz::Fail(std::string(name) + " buffer pointer changed");
    if (slot.cap == 0) return;
    if (length >= slot.cap || slot.text[length] != L'\0') {
        tvn_fuzz::Fail(std::string(name) + " not cut to its capacity and terminated");
    }
}

}  // namespace

// The first byte picks the buffer capacities (0 to 15 characters, or 256); the rest is the
// address as UTF-8, read the lenient way so that every code point can appear.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const DWORD capacity = (data[0] & 0x10) ? 256 : (data[0] & 0x0F);
    const std::wstring url = Utf8ToWideLocal(std::string(reinterpret_cast<const char*>(data + 1), size - 1).c_str());
    Slot host(capacity), user(capacity), password(capacity), path(capacity), extra(capacity);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.lpszHostName = host.text.get();
    parts.dwHostNameLength = host.cap;
    parts.lpszUserName = user.text.get();
    parts.dwUserNameLength = user.cap;
    parts.lpszPassword = password.text.get();
    parts.dwPasswordLength = password.cap;
    parts.lpszUrlPath = path.text.get();
    parts.dwUrlPathLength = path.cap;
    parts.lpszExtraInfo = extra.text.get();
    parts.dwExtraInfoLength = extra.cap;
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return 0;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
        tvn_fuzz::Fail("a cracked address with an unknown scheme");
    }
    Check(host, parts.lpszHostName, parts.dwHostNameLength, "host");
    Check(user, parts.lpszUserName, parts.dwUserNameLength, "user");
    Check(password, parts.lpszPassword, parts.dwPasswordLength, "password");
    Check(path, parts.lpszUrlPath, parts.dwUrlPathLength, "path");
    Check(extra, parts.lpszExtraInfo, parts.dwExtraInfoLength, "extra");
    return 0;
}
