#pragma once
// The file writes' test seam driven by step number: every step that changes a file is counted
// from 0, and the chosen one kills the process (as a kill from outside would, nothing cleaned
// up) or fails as an I/O error would.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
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

using StepTest = std::function<bool(std::string_view step, const std::filesystem::path& path)>;

// A job run in a child process that stops at its first file step after the first for which
// after answers true (by default: after its set's record is made, the record then held by a
// running maker) until let go. The constructor returns once the child waits there, or has
// ended without reaching it (paused() false).
class PausedJob {
public:
    explicit PausedJob(const std::function<bool()>& job,
                       StepTest after = [](std::string_view step, const std::filesystem::path&) {
                           return step == "record";
                       }) {
        int ready[2], go[2];
        if (pipe(ready) != 0 || pipe(go) != 0) return;
        child_ = fork();
        if (child_ == 0) {
            close(ready[0]);
            close(go[1]);
            enum Phase { kBefore, kRecorded, kLetGo };
            auto phase = std::make_shared<Phase>(kBefore);
            SetFileStepHookForTesting([=](std::string_view step, const std::filesystem::path& path) {
                if (*phase == kRecorded) {
                    char byte = 0;
                    ssize_t ignored = write(ready[1], &byte, 1);
                    ignored = read(go[0], &byte, 1);
                    (void)ignored;
                    *phase = kLetGo;
                } else if (*phase == kBefore && after(step, path)) {
                    *phase = kRecorded;
                }
                return true;
            });
            _exit(job() ? 0 : 1);
        }
        close(ready[1]);
        close(go[0]);
        go_ = go[1];
        char byte = 0;
        paused_ = child_ > 0 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    PausedJob(const PausedJob&) = delete;
    PausedJob& operator=(const PausedJob&) = delete;
    ~PausedJob() { Finish(); }

    bool paused() const { return paused_; }

    // Lets the job go on; whether it ended with success.
    bool Finish() {
        if (go_ >= 0) close(go_);  // the child's read of it ends
        go_ = -1;
        int status = 0;
        if (child_ > 0 && waitpid(child_, &status, 0) == child_) ok_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        child_ = -1;
        return ok_;
    }

private:
    pid_t child_ = -1;
    int go_ = -1;
    bool paused_ = false;
    bool ok_ = false;
};

}  // namespace tvn_test
