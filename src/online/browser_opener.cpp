#include "online/browser_opener.h"

#include <cstdio>

#include "online/online_text.h"
#include "platform/win_base.h"

namespace {

constexpr size_t kMaxLinkBytes = 8192;

}  // namespace

void OpenBrowserUrlIfHttp(const std::string& url, const LinkOpenerFn& open) {
    if (url.size() > kMaxLinkBytes || !IsOpenableWebAddress(url)) return;  // NUL counts as a control byte
    // Queries carry tokens: hidden in every line, verbose or not.
    std::printf("[ONLINE] Opening URL in browser: %s\n", RedactAddressForLog(url).c_str());
    if (open) open(url);
}
