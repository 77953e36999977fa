/*
 * Converts the game's link text to wide characters and asks the desktop shell to open it; nothing
 * happens when the conversion yields no characters.
 */
#include "java_classes/link_opener.h"

#include <vector>

#include "platform/win_base.h"

void OpenLinkWithDesktop(const std::string& address) {
    const int length = static_cast<int>(address.size());
    // This first call passes no buffer, so it only counts the wide characters the text needs.
    const int needed = MultiByteToWideChar(65001, 0, address.data(), length, nullptr, 0);
    if (needed <= 0) return;
    // The extra zeroed element ends the string, since a conversion bounded by length writes no
    // terminator.
    std::vector<wchar_t> wide(static_cast<size_t>(needed) + 1, L'\0');
    MultiByteToWideChar(65001, 0, address.data(), length, wide.data(), needed);
    ShellExecuteW(nullptr, L"open", wide.data(), nullptr, nullptr, 1);
}
