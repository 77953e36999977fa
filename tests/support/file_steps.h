#pragma once
// The file writes' test seam driven by step number: every step that changes a file is counted
// from 0, and the chosen one kills the process (as a kill from outside would, nothing cleaned
// up) or fails as an I/O error would.
#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/file_replace.h"

namespace tvn_test {

enum class AtStep {
    Kill,        // the process dies before the step
    Fail,        // that step fails, the others run
    FailOnward,  // that step and every later one fail (a disk that stops taking changes)
};

// Scripts the steps from now on; steps, when given, receives the count of steps met so far.
// Steps of the kind refused (such as "link", for a file system without hard links) always fail
// and are not counted. SetFileStepHookForTesting({}) ends it.
inline void ScriptFileSteps(size_t at, AtStep what, std::shared_ptr<size_t> steps = nullptr,
                            std::string refused = {}) {
    if (!steps) steps = std::make_shared<size_t>(0);
    SetFileStepHookForTesting([at, what, steps, refused](std::string_view kind, const std::filesystem::path&) {
        if (!refused.empty() && kind == refused) return false;
        const size_t step = (*steps)++;
        if (step == at && what == AtStep::Kill) kill(getpid(), SIGKILL);
        return step < at || (step > at && what == AtStep::Fail);
    });
}

// Kills the process before the first step for which when answers true.
inline void KillWhen(std::function<bool(std::string_view step, const std::filesystem::path& path)> when) {
    SetFileStepHookForTesting([when = std::move(when)](std::string_view step, const std::filesystem::path& path) {
        if (when(step, path)) kill(getpid(), SIGKILL);
        return true;
    });
}

}  // namespace tvn_test
