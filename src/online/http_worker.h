#pragma once
// The one thread that performs the framework's HTTP transfers, in the order they were posted,
// and hands each result to the render thread's queue.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "java_classes/varnholt_runtime.h"

// A transfer: runs on the worker, answers what the render thread runs with its result.
using HttpJob = std::function<GlCallback()>;

class HttpWorker {
public:
    explicit HttpWorker(VarnholtRuntime& runtime);
    // Drops the jobs still waiting and waits for the running one, whose result is not posted.
    ~HttpWorker();
    HttpWorker(const HttpWorker&) = delete;
    HttpWorker& operator=(const HttpWorker&) = delete;

    // Any thread. False when the worker thread cannot be started; the job is then not queued.
    bool Submit(HttpJob job);

private:
    void Run();

    VarnholtRuntime& runtime_;
    std::mutex mutex_;  // guards the members below
    std::condition_variable wake_;
    std::deque<HttpJob> jobs_;
    bool stopping_ = false;
    std::thread thread_;  // started by the first job
};
