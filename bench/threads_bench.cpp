// The threads benchmark: guest threads started through the C library, how many may run at
// once, idle threads' memory, and mutex and atomic throughput from 1, 4 and 16 guest threads,
// each figure with its target. Runs on all CPUs (the machine's load shows in the scaling figures).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_target.h"
#include "bionic/bionic_libc.h"
#include "guest/cpu_dynarmic.h"
#include "guest/elf_loader.h"
#include "resident_memory.h"
#include "vfs/layered_vfs.h"

namespace {

using tvn::bench::Target;
using tvn::bench::TargetRow;

uint64_t U(const void* p) { return reinterpret_cast<uint64_t>(p); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The C library and the benchmark's guest library on one runtime.
struct Guest {
    explicit Guest(const std::filesystem::path& folder, size_t max_threads, size_t pool)
        : cpu(max_threads), loader(cpu) {
        cpu.thread_pool_limit = pool;
        std::string message;
        if (!vfs.Initialize(folder / "readonly", folder / "userdata", message)) {
            std::fprintf(stderr, "%s\n", message.c_str());
            std::exit(1);
        }
        libc.RegisterAll();
        if (!loader.LoadModule(std::string(TVN_GUEST_DIR) + "/libbench_threads.so")) std::exit(1);
        loader.ApplyRelocations();
        loader.RunInitArrays();
    }

    uint64_t Call(const char* name, std::initializer_list<uint64_t> args) {
        return cpu.CallGuest(loader.FindExport(name), args);
    }

    CpuRuntime cpu;
    ElfLoader loader;
    LayeredVfs vfs;
    BionicRuntime libc{cpu, loader, vfs};
};


// Milliseconds from pthread_create to the thread's first instruction, `count` threads one
// after another.
std::vector<double> StartTimes(Guest& g, int count) {
    std::vector<long> ns(count);
    if (g.Call("start_serial", {uint64_t(count), U(ns.data())}) != 0) std::exit(1);
    std::vector<double> ms;
    for (long v : ns) ms.push_back(v / 1e6);
    return ms;
}

enum Kind { kPrivateMutex, kSharedMutex, kPrivateAtomic, kSharedAtomic };

// Operations per second of `threads` workers of one kind, the median of three runs; a sum
// that is not threads x iterations (a lost update) ends the benchmark.
double Throughput(Guest& g, int threads, Kind kind, long iterations) {
    std::vector<double> rates;
    for (int run = 0; run < 3; ++run) {
        long total = 0;
        const auto ns = static_cast<double>(
            g.Call("run_workers", {uint64_t(threads), uint64_t(kind), uint64_t(iterations), U(&total)}));
        if (total != threads * iterations) {
            std::printf("LOST UPDATES: %ld of %ld\n", threads * iterations - total, threads * iterations);
            std::exit(1);
        }
        rates.push_back(threads * iterations / (ns / 1e9));
    }
    return Median(rates);
}

void ThroughputTable(Guest& g, const char* title, Kind priv, Kind shared, long iterations) {
    std::printf("%s (millions per second; private / shared)\n", title);
    double one = 0;
    for (int threads : {1, 4, 16}) {
        const double p = Throughput(g, threads, priv, iterations) / 1e6;
        const double s = Throughput(g, threads, shared, iterations / (threads > 1 ? 4 : 1)) / 1e6;
        if (threads == 1) one = p;
        std::printf("  %2d threads   %8.2f / %8.2f   private scaling x%.1f\n", threads, p, s, p / one);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool monitor_only = argc > 1 && std::string(argv[1]) == "--monitor";
    char pattern[] = "/tmp/tvn_bench_threads_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::filesystem::path folder(pattern);
    std::printf("Threads benchmark (guest threads through the C library; %u host CPUs)\n\n",
                std::thread::hardware_concurrency());

    if (!monitor_only) {
        std::printf("Thread start (pthread_create to the first guest instruction)\n");
        {
            Guest cold(folder, CpuRuntime::kDefaultMaxGuestThreads, 0);
            const auto ms = StartTimes(cold, 8);
            TargetRow("serial, a new recompiler instance each, median", Median(ms), "ms");
        }
        {
            Guest warm(folder, CpuRuntime::kDefaultMaxGuestThreads, CpuRuntime::kThreadPoolLimit);
            StartTimes(warm, 1);  // leaves one instance in the pool
            const auto ms = StartTimes(warm, 200);
            TargetRow("serial, a free instance in the pool, median", Median(ms), "ms", Target::AtMost(1));
            TargetRow("serial, a free instance in the pool, max", *std::max_element(ms.begin(), ms.end()), "ms");
        }

        // Measured before the thread count below frees hundreds of instances, whose memory the
        // allocator would hand out again, already resident.
        std::printf("\nMemory\n");
        {
            Guest g(folder, CpuRuntime::kDefaultMaxGuestThreads, 0);
            constexpr int kIdle = 16;
            const long before = ResidentKb();
            if (g.Call("idle_start", {kIdle}) != 0) return 1;
            const long after = ResidentKb();
            g.Call("idle_finish", {});
            TargetRow("resident memory per live idle guest thread", (after - before) / 1024.0 / kIdle, "MiB",
                      Target::AtMost(8));
        }
        std::printf("\nThread count\n");
        {
            Guest g(folder, CpuRuntime::kDefaultMaxGuestThreads, 0);
            const auto refusal = static_cast<int>(g.Call("idle_start", {512}));
            const auto live = static_cast<double>(g.Call("idle_started", {})) + 1;  // and the caller
            g.Call("idle_finish", {});
            TargetRow("live guest threads by default, the caller too", live, "", Target::AtLeast(256));
            TargetRow("  pthread_create's answer past them (EAGAIN 11)", refusal, "");
        }

        std::printf("\n");
        Guest g(folder, CpuRuntime::kDefaultMaxGuestThreads, CpuRuntime::kThreadPoolLimit);
        ThroughputTable(g, "Mutex lock/unlock pairs", kPrivateMutex, kSharedMutex, 400000);
        ThroughputTable(g, "Atomic increments", kPrivateAtomic, kSharedAtomic, 400000);
    }

    // The exclusive monitor's size against atomic throughput.
    std::printf("\nExclusive monitor size (atomic increments, millions per second at 16 threads)\n");
    for (size_t size : {size_t{256}, size_t{64}, size_t{32}}) {
        Guest g(folder, size, CpuRuntime::kThreadPoolLimit);
        const double p = Throughput(g, 16, kPrivateAtomic, 200000) / 1e6;
        const double s = Throughput(g, 16, kSharedAtomic, 50000) / 1e6;
        std::printf("  %3zu processors   private %8.2f   shared %8.2f\n", size, p, s);
    }
    std::printf("\nTargets: private mutexes and private counters scale with the cores.\n");
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
