#include "gamedata/letter_case.h"

#include "gamedata/file_walk.h"
#include "platform/file_lookup.h"
#include "platform/file_replace.h"
#include "platform/win_base.h"

namespace fs = std::filesystem;

namespace {

std::function<int(const char*, struct stat*)>& LookupForTesting() {
    static std::function<int(const char*, struct stat*)> s_lookup;
    return s_lookup;
}

bool NameExists(const fs::path& path) {
    struct stat status {};
    const auto& lookup = LookupForTesting();
    return (lookup ? lookup(path.c_str(), &status) : lstat(path.c_str(), &status)) == 0;
}

// Whether, beside a new marked file made in folder for name, the marked name of the same
// numbers for other (another spelling of name) names a file as well: the file system takes the
// two spellings for one. The marked name is unique, so nothing else can answer to it; it keeps
// name whole, which here is short.
bool SpellingsMeet(const fs::path& folder, std::string_view name, std::string_view other) {
    FileReplacement probe;
    if (!probe.Open(folder / std::string(name), Durability::None) || probe.kept() != name.size()) return false;
    const std::string spelled = MarkedName(other, other.size(), MarkKind::Temp, probe.pid(), probe.job(), probe.number());
    return NameExists(folder / spelled);
}

std::string Utf8(uint32_t code) {
    std::string text;
    AppendUtf8(text, code);
    return text;
}

}  // namespace

void SetNameLookupForTesting(std::function<int(const char*, struct stat*)> lookup) {
    LookupForTesting() = std::move(lookup);
}

bool FolderIgnoresCase(const fs::path& folder) { return SpellingsMeet(folder, "case-probe", "CASE-PROBE"); }

NameKeys::NameKeys(fs::path folder) : folder_(std::move(folder)), ignores_case_(FolderIgnoresCase(folder_)) {}

void NameKeys::AppendKey(std::string_view name, std::string& key) {
    if (!ignores_case_) {
        key += name;
        return;
    }
    for (size_t at = 0; at < name.size();) {
        const auto byte = static_cast<unsigned char>(name[at]);
        uint32_t code = 0;
        const size_t length = byte < 0x80 ? 0 : DecodeUtf8Char(name.substr(at), code);
        if (length == 0) {
            key += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
            ++at;
        } else {
            AppendUtf8(key, Representative(code));
            at += length;
        }
    }
}

std::string NameKeys::Key(std::string_view name) {
    std::string key;
    AppendKey(name, key);
    return key;
}

uint32_t NameKeys::Representative(uint32_t code) {
    if (const auto it = representative_.find(code); it != representative_.end()) return it->second;
    // FoldedCase only chooses which characters to ask the file system about together.
    const uint32_t group = FoldedCase(code);
    std::vector<uint32_t>& met = met_[group];
    if (met.empty() && group < 0x80) met.push_back(group);  // an ASCII letter stands for its group
    uint32_t found = code;
    for (const uint32_t other : met) {
        if (SpellingsMeet(folder_, Utf8(other), Utf8(code))) {
            found = other;
            break;
        }
    }
    if (found == code) met.push_back(code);
    representative_.emplace(code, found);
    return found;
}

std::string SpellingsOfOneFile(const fs::path& from, const fs::path& into) {
    NameKeys names(into);
    if (!names.ignores_case()) return {};
    std::unordered_map<std::string, std::string> seen;  // by key, the first file's path
    std::string clash;
    WalkRegularFiles(from, [&](const fs::directory_entry& entry) {
        std::string name = entry.path().lexically_relative(from).generic_string();
        const auto [it, fresh] = seen.try_emplace(names.Key(name), name);
        if (!fresh) clash = it->second + ", " + name;
        return fresh;
    });
    return clash;
}
