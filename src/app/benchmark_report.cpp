/*
 * Reduces frame times in milliseconds to a count, mean, 1% low and best, then prints them as one
 * line where each FPS figure is 1000 divided by the matching milliseconds.
 */
#include "app/benchmark_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

bool IsBenchmarkSample(int32_t frame, double frame_ms) { return frame >= 61 && frame_ms < 250.0; }

BenchmarkSummary SummariseFrameTimes(std::vector<double> samples) {
    // No samples give an all-zero summary, which avoids dividing by a count of zero.
    if (samples.empty()) return {};
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    // Samples are ascending, so with 250 samples floor(247.5) picks index 247, the third slowest
    // frame.
    const size_t low_index = std::min(n - 1, static_cast<size_t>(std::floor(n * 0.99)));
    return {n, std::accumulate(samples.begin(), samples.end(), 0.0) / n, samples[low_index], samples.front()};
}

std::string FormatBenchmarkLine(const std::vector<double>& samples) {
    if (samples.empty()) return {};
    const BenchmarkSummary s = SummariseFrameTimes(samples);
    char line[256];
    std::snprintf(line, sizeof line,
                  "[TVN] Benchmark (%zu steady frames): avg=%.1f FPS (%.2f ms), 1%% low=%.1f FPS (%.2f ms), "
                  "best=%.2f ms\n",
                  s.count, 1000.0 / s.mean_ms, s.mean_ms, 1000.0 / s.one_percent_low_ms, s.one_percent_low_ms,
                  s.best_ms);
    return line;
}
