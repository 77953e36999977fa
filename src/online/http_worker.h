#pragma once
// The threads that perform the framework's HTTP transfers, started in the order they were
// posted, several at a time so that a slow one holds back no other, each handing its result to
// the render thread's queue.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "java_classes/varnholt_runtime.h"

// A transfer: runs on a worker thread and answers what the render thread runs with its result.
// `stopping` is set when the workers are being destroyed; a transfer under way ends early then.
using HttpJob = std::function<GlCallback(const std::atomic<bool>& stopping)>;

class HttpWorker {
public:
    // Transfers under way at once; later posts wait for a free thread.
    static constexpr size_t kMaxThreads = 8;

    explicit HttpWorker(VarnholtRuntime& runtime);
    // Drops the jobs still waiting, stops the running ones and waits for them; their results are
    // not posted.
    ~HttpWorker();
    HttpWorker(const HttpWorker&) = delete;
    HttpWorker& operator=(const HttpWorker&) = delete;

    // Any thread. False when no worker thread exists and none can be started; the job is then
    // not queued.
    bool Submit(HttpJob job);

private:
    void Run();

    VarnholtRuntime& runtime_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;  // guards the members below
    std::condition_variable wake_;
    std::deque<HttpJob> jobs_;
    size_t idle_ = 0;  // threads waiting for a job
    std::vector<std::thread> threads_;  // started as jobs arrive, up to kMaxThreads
};
