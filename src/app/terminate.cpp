/*
 * Crash handlers that print the last host call made from guest code and its return address, both
 * raw and relative to the game library, to standard error. OnTerminate also reports a pending
 * exception's message and exits with 99 without running destructors; OnInvalidCrtParam only prints
 * and flushes.
 */
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/shell.h"
#include "guest/cpu_dynarmic.h"

extern uint64_t g_tvn_bias;

namespace {

// The last host call's name, or "(null)" when none was recorded.
const char* LastSvcOrNull() {
    const char* name = CpuRuntime::LastSvcName();
    return name ? name : "(null)";
}

unsigned long long RelativeToGame(uint64_t address) {
    // g_tvn_bias is 0 until the game library is loaded, so an early crash prints the raw address
    // twice.
    return static_cast<unsigned long long>(address - g_tvn_bias);
}

}  // namespace

void OnTerminate() {
    const uint64_t lr = CpuRuntime::LastSvcLR();
    std::fprintf(stderr, "[TERMINATE] last_svc='%s' LR=0x%llx (tvn+0x%llx)", LastSvcOrNull(),
                 static_cast<unsigned long long>(lr), RelativeToGame(lr));
    // Rethrowing is the only way to reach the message of an exception held as exception_ptr;
    // without one, only the call site is printed.
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            std::fprintf(stderr, " exception='%s'", e.what());
        } catch (...) {
            std::fprintf(stderr, " exception=(unknown)");
        }
    }
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
    std::_Exit(99);
}

void OnInvalidCrtParam(const wchar_t* expression, const wchar_t* function, const wchar_t* file, unsigned line,
                       uintptr_t) {
    const uint64_t lr = CpuRuntime::LastSvcLR();
    std::fprintf(stderr, "[CRT INVALID PARAM] last_svc='%s' LR=0x%llx (tvn+0x%llx) func=%ls expr=%ls (%ls:%u)\n",
                 LastSvcOrNull(), static_cast<unsigned long long>(lr), RelativeToGame(lr),
                 function ? function : L"(null)", expression ? expression : L"(null)", file ? file : L"(null)", line);
    std::fflush(stderr);
}
