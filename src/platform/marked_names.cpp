/*
 * Builds and reads the dotted names left beside files. MarkedName and KeptBytes assemble
 * ".<name>.tvn-<kind>.<pid>.<job>.<n>", with the name cut to what NameRoom leaves room for.
 * NextMarkNumber supplies n, and ReadMark parses such a name back, also accepting the older form
 * that has no job.
 */
#include "platform/marked_names.h"

#include <atomic>
#include <vector>

#include "platform/file_replace.h"
#include "platform/name_room.h"

namespace {

// Ordered as the MarkKind enumerators, so an index here is the enum's value in both KindOf and
// KindName.
constexpr std::string_view kKindNames[] = {"tvn-tmp", "tvn-old", "tvn-set", "tvn-done", "tvn-note", "tvn-dirs", "tvn-job"};

std::optional<MarkKind> KindOf(std::string_view text) {
    for (size_t i = 0; i < std::size(kKindNames); ++i) {
        if (text == kKindNames[i]) return static_cast<MarkKind>(i);
    }
    return std::nullopt;
}

std::string_view KindName(MarkKind kind) { return kKindNames[static_cast<size_t>(kind)]; }

std::string Tail(MarkKind kind, uint64_t pid, uint64_t job, uint64_t number) {
    std::string tail = ".";
    tail += KindName(kind);
    tail += "." + std::to_string(pid) + "." + std::to_string(job) + "." + std::to_string(number);
    return tail;
}

}  // namespace

bool ParseNumber(std::string_view text, uint64_t& value) {
    // Nineteen digits always fit in 64 bits, so the accumulation cannot overflow.
    if (text.empty() || text.size() > 19) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

std::optional<Mark> ReadMark(std::string_view name) {
    if (name.size() < 2 || name[0] != '.' || name.find('/') != std::string_view::npos) return std::nullopt;
    // The last four dot-separated parts, from the end: n, job or pid, pid or kind, kind.
    std::vector<std::string_view> parts;
    size_t end = name.size();
    while (parts.size() < 4 && end > 0) {
        const size_t dot = name.rfind('.', end - 1);
        if (dot == std::string_view::npos) break;
        parts.push_back(name.substr(dot + 1, end - dot - 1));
        end = dot;
    }
    // For example, ".a.tvn-tmp.12.7.3" gives parts "3", "7", "12", "tvn-tmp": number 3, job 7, pid
    // 12, kind Temp.
    Mark mark;
    if (parts.size() == 4 && ParseNumber(parts[0], mark.number) && ParseNumber(parts[1], mark.job) &&
        ParseNumber(parts[2], mark.pid)) {
        if (const auto kind = KindOf(parts[3])) {
            mark.kind = *kind;
            return mark;
        }
    }
    // Otherwise the older form: ".a.tvn-old.12.3" gives number 3, pid 12 and kind Previous, marked
    // early. A job lock is refused in this form.
    if (parts.size() >= 3 && ParseNumber(parts[0], mark.number) && ParseNumber(parts[1], mark.pid)) {
        const auto kind = KindOf(parts[2]);
        if (!kind || *kind == MarkKind::Job) return std::nullopt;
        mark = {*kind, mark.pid, 0, mark.number, true};
        return mark;
    }
    return std::nullopt;
}

std::string MarkedName(std::string_view name, size_t keep, MarkKind kind, uint64_t pid, uint64_t job, uint64_t number) {
    std::string marked = ".";
    marked += name.substr(0, keep);
    marked += Tail(kind, pid, job, number).substr(keep == 0 ? 1 : 0);  // ".tvn-job...", not "..tvn-job..."
    return marked;
}

size_t KeptBytes(NameRoom& room, std::string_view name, MarkKind kind, uint64_t pid, uint64_t job, uint64_t number) {
    // The extra bytes are the tail plus the leading dot, so the kept count leaves room for the
    // whole marked name.
    return room.FittingStart(name, Tail(kind, pid, job, number).size() + 1);
}

uint64_t NextMarkNumber() {
    // Atomic and starting at 1, so threads of one process never draw the same n.
    static std::atomic<uint64_t> s_counter{1};
    return s_counter++;
}

bool HasReplacementMark(std::string_view name) { return ReadMark(name).has_value(); }
