#pragma once
// The program: start-up from the command line, the launcher-or-run decision, the window and
// the guest runtime, the game's libraries and its activity lifecycle, then the frame loop.

#include <cstdint>
#include <string>
#include <vector>

// args excludes the program name. Returns the exit code of a run that ends before the
// frame loop; the loop itself ends the process.
int RunShell(const std::vector<std::string>& args);

// The process's terminate handler (exit code 99) and the C runtime's invalid-parameter
// handler, both reporting where guest code last entered the host.
[[noreturn]] void OnTerminate();
void OnInvalidCrtParam(const wchar_t* expression, const wchar_t* function, const wchar_t* file, unsigned line,
                       uintptr_t reserved);
