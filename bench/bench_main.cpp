// The recompiler benchmark. Prints each figure, the ratios against native and qemu-aarch64,
// and the targets they are held to. The process is pinned to one CPU and native, guest and
// qemu runs alternate within each repetition, so that a shared machine's changing clock
// speeds fall on all three alike; the medians of the repetitions are printed.
#include <dlfcn.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_target.h"
#include "guest/cpu_dynarmic.h"
#include "guest/elf_loader.h"
#include "kernel_sizes.h"
#include "resident_memory.h"

namespace {

using tvn::bench::Target;
using tvn::bench::TargetRow;

using Clock = std::chrono::steady_clock;

// Turns a steady_clock duration into fractional milliseconds; every timing below is kept in
// milliseconds and converted from there.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One set of kernel inputs and outputs. The native and guest sides each get their own, so one
// side's products never land where the other side's are checked. Each of f and d holds three n×n
// matrices back to back: A, then B, then the product C.
struct Buffers {
    int n = KERNEL_MATRIX_N;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(KERNEL_HASH_BYTES);
    std::vector<uint8_t> dst = std::vector<uint8_t>(KERNEL_COPY_BYTES);
    std::vector<float> f = std::vector<float>(static_cast<size_t>(n) * n * 3);
    std::vector<double> d = std::vector<double>(static_cast<size_t>(n) * n * 3);

    Buffers() {
        // The product wraps modulo 2^32 and the shift keeps its top 8 bits; for example, i = 1
        // gives 2654435761 >> 24 = 158.
        for (uint32_t i = 0; i < KERNEL_HASH_BYTES; ++i) bytes[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
        // Only A and B (2·n·n values) are filled, so C stays zero until a product is written into
        // it.
        for (int i = 0; i < n * n * 2; ++i) {
            f[i] = KERNEL_F32_INPUT(i);
            d[i] = KERNEL_F64_INPUT(i);
        }
    }
};

constexpr int kRepetitions = 5;
const char* const kSections[] = {"hash", "matmul", "copyfill"};

// The kernel's matrix product in the host, with or without a fused multiply-add: the guest's
// AArch64 build fuses, the native x86-64 build does not.
template <typename T>
std::vector<T> ReferenceProduct(const std::vector<T>& in, int n, bool fused) {
    // A starts at offset 0 and B at n·n, the same layout TimeSections passes to the kernel.
    const T* a = in.data();
    const T* b = in.data() + n * n;
    std::vector<T> c(static_cast<size_t>(n) * n, T(0));
    // Each element of c sums its n terms in ascending k. Because the comparison is bit for bit,
    // this order of rounding is part of what the reference reproduces.
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < n; ++k) {
            const T aik = a[i * n + k];
            for (int j = 0; j < n; ++j) {
                T& out = c[i * n + j];
                // std::fma rounds once per term. The unfused branch rounds the product and then
                // the sum, which is two roundings per term.
                if (fused) {
                    out = std::fma(aik, b[k * n + j], out);
                } else {
                    const T product = aik * b[k * n + j];
                    out = out + product;
                }
            }
        }
    }
    return c;
}

// Whether both products of a run equal the reference, bit for bit.
bool ProductsMatch(const Buffers& b, bool fused) {
    // Both references are compared against the C region at offset 2·nn, where the last timed
    // product was written.
    const size_t nn = static_cast<size_t>(b.n) * b.n;
    const auto f = ReferenceProduct(b.f, b.n, fused);
    const auto d = ReferenceProduct(b.d, b.n, fused);
    return std::memcmp(f.data(), b.f.data() + 2 * nn, nn * sizeof(float)) == 0 &&
           std::memcmp(d.data(), b.d.data() + 2 * nn, nn * sizeof(double)) == 0;
}

// Takes a copy, so the caller's vector stays unsorted. With kRepetitions of 5 this is element 2 of
// the sorted five, the true median.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Pins the process (and the qemu it starts) to the CPU it runs on now.
int PinToOneCpu() {
    // sched_getcpu gives -1 on failure. The function returns the CPU number only if that call and
    // the affinity call both succeeded, and -1 otherwise.
    const int cpu = sched_getcpu();
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return cpu >= 0 && sched_setaffinity(0, sizeof(set), &set) == 0 ? cpu : -1;
}

// The three sections, each given a way to call the kernel's four functions.
struct KernelCalls {
    // Plain function pointers and guest-calling lambdas both fit these signatures, so TimeSections
    // times both sides by the same code.
    std::function<uint64_t(const uint8_t*, size_t, int)> hash;
    std::function<void(const float*, const float*, float*, int)> mm32;
    std::function<void(const double*, const double*, double*, int)> mm64;
    std::function<uint64_t(uint8_t*, const uint8_t*, size_t, int)> copy_fill;
};

// check accumulates the hash and copy_fill results so the caller can compare native and guest
// sums. The map keys must match kSections. Matmul runs KERNEL_MATRIX_REPEAT rounds of both
// precisions inside a single timing.
std::map<std::string, double> TimeSections(const KernelCalls& k, Buffers& b, uint64_t& check) {
    std::map<std::string, double> ms;
    int n = b.n;
    auto t0 = Clock::now();
    check += k.hash(b.bytes.data(), b.bytes.size(), KERNEL_HASH_ROUNDS);
    ms["hash"] = Ms(Clock::now() - t0);
    t0 = Clock::now();
    for (int r = 0; r < KERNEL_MATRIX_REPEAT; ++r) {
        k.mm32(b.f.data(), b.f.data() + n * n, b.f.data() + 2 * n * n, n);
        k.mm64(b.d.data(), b.d.data() + n * n, b.d.data() + 2 * n * n, n);
    }
    ms["matmul"] = Ms(Clock::now() - t0);
    t0 = Clock::now();
    check += k.copy_fill(b.dst.data(), b.bytes.data(), b.dst.size(), KERNEL_COPY_ROUNDS);
    ms["copyfill"] = Ms(Clock::now() - t0);
    return ms;
}

KernelCalls NativeCalls() {
    std::string path = std::string(TVN_BENCH_DIR) + "/libkernel_native.so";
    void* lib = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
        std::exit(1);
    }
    // The initializer order must follow the field order of KernelCalls: hash, mm32, mm64,
    // copy_fill.
    KernelCalls k{
        reinterpret_cast<uint64_t (*)(const uint8_t*, size_t, int)>(dlsym(lib, "kernel_hash")),
        reinterpret_cast<void (*)(const float*, const float*, float*, int)>(dlsym(lib, "kernel_matmul_f32")),
        reinterpret_cast<void (*)(const double*, const double*, double*, int)>(dlsym(lib, "kernel_matmul_f64")),
        reinterpret_cast<uint64_t (*)(uint8_t*, const uint8_t*, size_t, int)>(dlsym(lib, "kernel_copy_fill")),
    };
    return k;
}

// Guest code is handed host addresses as they are, cast to 64-bit arguments.
uint64_t U(const void* p) { return reinterpret_cast<uint64_t>(p); }

// The lambdas capture cpu by reference, so the CpuRuntime must outlive the returned calls. The
// export addresses are captured by value.
KernelCalls GuestCalls(CpuRuntime& cpu, ElfLoader& loader, Buffers& b) {
    uint64_t hash = loader.FindExport("kernel_hash"), mm32 = loader.FindExport("kernel_matmul_f32"),
             mm64 = loader.FindExport("kernel_matmul_f64"), copy = loader.FindExport("kernel_copy_fill");
    KernelCalls k{
        [&cpu, hash](const uint8_t* p, size_t n, int r) { return cpu.CallGuest(hash, {U(p), n, uint64_t(r)}); },
        [&cpu, mm32](const float* a, const float* bb, float* c, int n) {
            cpu.CallGuest(mm32, {U(a), U(bb), U(c), uint64_t(n)});
        },
        [&cpu, mm64](const double* a, const double* bb, double* c, int n) {
            cpu.CallGuest(mm64, {U(a), U(bb), U(c), uint64_t(n)});
        },
        [&cpu, copy](uint8_t* d, const uint8_t* s, size_t n, int r) {
            return cpu.CallGuest(copy, {U(d), U(s), n, uint64_t(r)});
        },
    };
    // Translate every block once before timing, as a running game would have.
    k.hash(b.bytes.data(), 4096, 1);
    k.mm32(b.f.data(), b.f.data(), b.f.data() + 2 * b.n * b.n, 4);
    k.mm64(b.d.data(), b.d.data(), b.d.data() + 2 * b.n * b.n, 4);
    k.copy_fill(b.dst.data(), b.bytes.data(), 4096, 1);
    return k;
}

// Reads lines of the form "name nanoseconds", skips the "check" line and converts to milliseconds.
// If popen fails the map is empty, and the caller then records 0 for every section. %63s keeps a
// name inside the 64-byte buffer.
std::map<std::string, double> RunQemu() {
    std::map<std::string, double> ms;
    std::string cmd = std::string(TVN_QEMU) + " " + TVN_BENCH_DIR + "/kernel_qemu";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return ms;
    char name[64];
    unsigned long long ns;
    char line[256];
    while (std::fgets(line, sizeof(line), p)) {
        if (std::sscanf(line, "%63s %llu", name, &ns) == 2 && std::strcmp(name, "check") != 0) ms[name] = ns / 1e6;
    }
    pclose(p);
    return ms;
}

double HostCallNs(CpuRuntime& cpu, ElfLoader& loader) {
    const uint64_t calls = 10000000;
    uint64_t fn = loader.FindExport("kernel_call_host");
    // The first short call translates the loop. The timed call then repeats it ten million times
    // inside the guest. For example, 150 ms comes to 150e6 ns / 1e7 = 15 ns per call.
    cpu.CallGuest(fn, {1000});
    auto t0 = Clock::now();
    cpu.CallGuest(fn, {calls});
    return Ms(Clock::now() - t0) * 1e6 / calls;
}

double CallGuestNs(CpuRuntime& cpu, ElfLoader& loader) {
    const int calls = 2000000;
    uint64_t fn = loader.FindExport("kernel_empty");
    cpu.CallGuest(fn);
    auto t0 = Clock::now();
    // Unlike HostCallNs, the loop runs on the host, so every iteration pays CallGuest's entry and
    // exit. For example, 120 ms over two million calls is 60 ns.
    for (int i = 0; i < calls; ++i) cpu.CallGuest(fn);
    return Ms(Clock::now() - t0) * 1e6 / calls;
}

}  // namespace

int main() {
    std::printf("Recompiler benchmark (guest code through the ELF loader and the CPU runtime)\n");
    const int cpu_number = PinToOneCpu();
    std::printf("pinned to CPU %d; medians of %d repetitions, native, guest and qemu alternating\n\n", cpu_number,
                kRepetitions);
    Buffers b, gb;
    uint64_t native_check = 0, guest_check = 0;
    const KernelCalls native_calls = NativeCalls();

    CpuRuntime cpu;
    ElfLoader loader(cpu);
    loader.RegisterHostFunction("bench_host_nop", [](CpuContext&) {});
    if (!loader.LoadModule(std::string(TVN_GUEST_DIR) + "/libbench_kernel.so")) return 1;
    loader.ApplyRelocations();
    loader.RunInitArrays();
    const KernelCalls guest_calls = GuestCalls(cpu, loader, gb);

    std::map<std::string, std::vector<double>> native, guest, qemu, ratio;
    bool hashes_agree = true;
    for (int rep = 0; rep < kRepetitions; ++rep) {
        // Checks are reset every repetition, so each comparison covers one repetition; the &=
        // keeps false once any repetition disagrees.
        native_check = guest_check = 0;
        auto n = TimeSections(native_calls, b, native_check);
        auto g = TimeSections(guest_calls, gb, guest_check);
        auto q = RunQemu();
        hashes_agree &= native_check == guest_check;
        double nt = 0, gt = 0;
        for (const char* s : kSections) {
            native[s].push_back(n[s]);
            guest[s].push_back(g[s]);
            // A section that qemu did not report is recorded as 0, which keeps the vectors the
            // same length. A zero qemu median then prints 0 for guest/qemu instead of dividing.
            qemu[s].push_back(q.count(s) ? q[s] : 0);
            // The ratio is taken within one repetition, where native and guest ran back to back,
            // so the range column shows spread that is free of clock drift between repetitions.
            ratio[s].push_back(g[s] / n[s]);
            nt += n[s];
            gt += g[s];
        }
        ratio["total"].push_back(gt / nt);
    }

    std::printf("Mixed kernel (ms, median) native      guest       qemu   guest/native  guest/qemu  ratio range\n");
    // These totals are sums of per-section medians, so gt/nt can fall outside the range of the
    // per-repetition total ratios.
    double nt = 0, gt = 0, qt = 0;
    for (const char* s : kSections) {
        const double nm = Median(native[s]), gm = Median(guest[s]), qm = Median(qemu[s]);
        nt += nm;
        gt += gm;
        qt += qm;
        const auto [lo, hi] = std::minmax_element(ratio[s].begin(), ratio[s].end());
        std::printf("  %-20s %10.1f %10.1f %10.1f %12.2f %11.2f  %.2f-%.2f\n", s, nm, gm, qm, gm / nm,
                    qm > 0 ? gm / qm : 0.0, *lo, *hi);
    }
    const auto [lo, hi] = std::minmax_element(ratio["total"].begin(), ratio["total"].end());
    std::printf("  %-20s %10.1f %10.1f %10.1f %12.2f %11.2f  %.2f-%.2f\n", "total", nt, gt, qt, gt / nt,
                qt > 0 ? gt / qt : 0.0, *lo, *hi);
    const bool native_products = ProductsMatch(b, false), guest_products = ProductsMatch(gb, true);
    std::printf("  hash and copy results agree: %s\n", hashes_agree ? "yes" : "NO");
    std::printf("  matrix products: native equals the unfused reference: %s, guest equals the fused one: %s\n\n",
                native_products ? "yes" : "NO", guest_products ? "yes" : "NO");
    // The exit status reflects only correctness; a missed target is printed but does not fail the
    // run.
    const bool results_agree = hashes_agree && native_products && guest_products;

    std::printf("Calls\n");
    TargetRow("guest -> host call (SVC stub)", HostCallNs(cpu, loader), "ns", Target::AtMost(15));
    TargetRow("CallGuest of an empty function", CallGuestNs(cpu, loader), "ns", Target::AtMost(60));

    // The large library is loaded twice: the first load also pays for the first touch of
    // fresh memory (costly in a virtual machine), the second reuses the pages the first freed.
    std::printf("\nLarge library\n");
    long rss_before = ResidentKb();
    double load_ms[2] = {0, 0};
    for (int pass = 0; pass < 2; ++pass) {
        // A fresh loader on each pass; it is destroyed at the end of the pass, before the second
        // load.
        ElfLoader big_loader(cpu);
        for (int i = 0; i < 500; ++i) {
            // ext_0 to ext_499 each add their index to x0; for example, ext_7 turns x0 = 1 into 8.
            big_loader.RegisterHostFunction("ext_" + std::to_string(i), [i](CpuContext& c) { c.SetX(0, c.GetX(0) + i); });
        }
        // The timing covers loading and relocation only, not the registration of host functions or
        // the probe call.
        auto t0 = Clock::now();
        LoadedModule* m = big_loader.LoadModule(std::string(TVN_GUEST_DIR) + "/libbench_big.so");
        if (!m) return 1;
        big_loader.ApplyRelocations();
        load_ms[pass] = Ms(Clock::now() - t0);
        // A nonzero result from call_import with arguments 0 and 1 counts as a working probe.
        bool probe = cpu.CallGuest(big_loader.FindExport("call_import"), {0, 1}) != 0;
        if (pass == 0) {
            std::printf("  %.1f MB image, %zu relocations, probe call %s\n", m->size / 1048576.0,
                        m->rela_dyn.size() + m->rela_plt.size(), probe ? "ok" : "FAILED");
            // Measured on the first pass only, while that pass's module is still loaded.
            TargetRow("resident memory with it loaded", ResidentKb() / 1024.0, "MB");
            TargetRow("  of which the large library", (ResidentKb() - rss_before) / 1024.0, "MB");
        }
    }
    TargetRow("load and relocate, first", load_ms[0], "ms", Target::AtMost(100));
    TargetRow("load and relocate, again", load_ms[1], "ms", Target::AtMost(100));
    std::printf("\nTargets\n");
    TargetRow("guest/native, mixed kernel total", gt / nt, "x", Target::AtMost(2.5));
    // Printed only when qemu produced a total, since a zero total would make the ratio
    // meaningless.
    if (qt > 0) TargetRow("guest/qemu, mixed kernel total", gt / qt, "x", Target::AtMost(0.5));
    return results_agree ? 0 : 1;
}
