// One way for every benchmark to print a figure held to a target: the figure, the target and
// whether this run met it, so that a reader never compares numbers by eye.
#pragma once

#include <cstdio>

namespace tvn::bench {

struct Target {
    enum Kind { kNone, kAtMost, kAtLeast } kind = kNone;
    double limit = 0;
    const char* unit = "";  // of the limit, when it differs from the figure's (for example "x")

    static Target AtMost(double limit, const char* unit = "") { return {kAtMost, limit, unit}; }
    static Target AtLeast(double limit, const char* unit = "") { return {kAtLeast, limit, unit}; }
    bool Met(double value) const { return kind == kNone || (kind == kAtMost ? value <= limit : value >= limit); }
};

// "target <= 15 ns: met" or "target >= 1.00x: MISSED"; empty for a figure without a target.
inline void PrintVerdict(double value, const Target& target, const char* unit) {
    if (target.kind == Target::kNone) return;
    std::printf("target %s %g%s%s: %s", target.kind == Target::kAtMost ? "<=" : ">=", target.limit,
                *target.unit ? "" : " ", *target.unit ? target.unit : unit, target.Met(value) ? "met" : "MISSED");
}

// "  <what padded to width> <value> <unit> target ...: met".
inline bool TargetRow(const char* what, double value, const char* unit, const Target& target = {}, int width = 44) {
    std::printf("  %-*s %12.2f %-6s ", width, what, value, unit);
    PrintVerdict(value, target, unit);
    std::printf("\n");
    return target.Met(value);
}

}  // namespace tvn::bench
