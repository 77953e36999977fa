#include "online/browser_opener.h"

#include <cstdio>

#include "online/online_text.h"
#include "platform/win_base.h"
#include "settings/verbose.h"

namespace {

constexpr size_t kMaxLinkBytes = 8192;

}  // namespace

void OpenBrowserUrlIfHttp(const std::string& url, const LinkOpenerFn& open) {
    if (url.size() > kMaxLinkBytes || !IsOpenableWebAddress(url)) return;  // NUL counts as a control byte
    const std::string shown = IsVerboseLogging() ? EscapeLogText(url) : RedactAddressForLog(url);
    std::printf("[ONLINE] Opening URL in browser: %s\n", shown.c_str());
    if (open) open(url);
}
