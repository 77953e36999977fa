#include "platform/file_lookup.h"

#include <dirent.h>
#include <locale.h>

#include <cerrno>
#include <cwctype>

#include "platform/win_base.h"

namespace fs = std::filesystem;

namespace {

std::function<int(const fs::path&)>& LookupErrorForTesting() {
    static std::function<int(const fs::path&)> s_error;
    return s_error;
}

// A name with each character folded; a byte that is no UTF-8 stays as it is.
std::string FoldedName(std::string_view name) {
    std::string folded;
    folded.reserve(name.size());
    while (!name.empty()) {
        uint32_t code = 0;
        const size_t size = DecodeUtf8Char(name, code);
        if (size == 0) {
            folded += name.front();
            name.remove_prefix(1);
            continue;
        }
        AppendUtf8(folded, FoldedCase(code));
        name.remove_prefix(size);
    }
    return folded;
}

// Whether the listing of folder, read to its end, holds nothing that may be name; errno tells
// why not when it cannot be listed (0: it holds such a name).
bool ListingLacks(const fs::path& folder, std::string_view name) {
    DIR* listing = opendir(folder.empty() ? "." : folder.c_str());
    if (!listing) return false;
    const std::string key = FoldedName(name);
    bool lacks = true;
    int error = 0;  // a listing cut short proves nothing
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(listing);
        if (!entry) {
            error = errno;
            break;
        }
        if (FoldedName(entry->d_name) == key) {
            lacks = false;
            break;
        }
    }
    closedir(listing);
    errno = error;
    return lacks && error == 0;
}

}  // namespace

uint32_t FoldedCase(uint32_t code) {
    static const locale_t s_utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (!s_utf8) return code >= 'A' && code <= 'Z' ? code + ('a' - 'A') : code;
    const auto wide = static_cast<wint_t>(code);
    return static_cast<uint32_t>(towlower_l(towupper_l(wide, s_utf8), s_utf8));
}

bool ProvenAbsent(const fs::path& path, int error) {
    if (error == ENOENT || error == ENOTDIR) return true;
    const std::string name = path.filename().native();
    if (name.empty() || name == "." || name == "..") return false;
    const fs::path folder = path.parent_path();
    if (ListingLacks(folder, name)) return true;
    // A folder that cannot be listed proves nothing, unless it is proven absent itself.
    const int listing_error = errno;
    return listing_error != 0 && !folder.empty() && folder != path && ProvenAbsent(folder, listing_error);
}

Presence LookUp(const fs::path& path, struct stat& status, bool follow) {
    const auto& injected = LookupErrorForTesting();
    if (const int error = injected ? injected(path) : 0) {
        errno = error;
    } else if ((follow ? stat(path.c_str(), &status) : lstat(path.c_str(), &status)) == 0) {
        return Presence::There;
    }
    const int error = errno;
    // Where a link leads, only the look-up itself can prove absence: the listing holds the link.
    const bool absent = follow ? error == ENOENT || error == ENOTDIR : ProvenAbsent(path, error);
    errno = error;
    return absent ? Presence::Missing : Presence::Unknown;
}

void SetLookupErrorForTesting(std::function<int(const fs::path& path)> error) {
    LookupErrorForTesting() = std::move(error);
}
