#pragma once
// The steady-frame benchmark: which frames are sampled and the one summary line.

#include <cstdint>
#include <string>
#include <vector>

// Frames before this one (warm-up) and frames of 250 ms or more (stalls, dumps) are left out.
bool IsBenchmarkSample(int32_t frame, double frame_ms);

struct BenchmarkSummary {
    size_t count = 0;
    double mean_ms = 0;
    double one_percent_low_ms = 0;  // the sorted sample at index floor(n * 0.99)
    double best_ms = 0;
};

BenchmarkSummary SummariseFrameTimes(std::vector<double> samples_ms);

// "[TVN] Benchmark (...)" with its trailing newline; empty without samples.
std::string FormatBenchmarkLine(const std::vector<double>& samples_ms);
