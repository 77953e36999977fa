#include "online/http_worker.h"

#include <system_error>
#include <utility>

HttpWorker::HttpWorker(VarnholtRuntime& runtime) : runtime_(runtime) {}

HttpWorker::~HttpWorker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

bool HttpWorker::Submit(HttpJob job) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every waiting job needs a thread of its own, or it would wait behind a slow transfer.
    if (jobs_.size() + 1 > idle_ && threads_.size() < kMaxThreads) {
        try {
            threads_.emplace_back(&HttpWorker::Run, this);
        } catch (const std::system_error&) {
            if (threads_.empty()) return false;  // the threads there are take it in turn
        }
    }
    jobs_.push_back(std::move(job));
    wake_.notify_one();
    return true;
}

void HttpWorker::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (stopping_) return;
        HttpJob job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        GlCallback delivery = job(stopping_);
        lock.lock();
        if (!stopping_) runtime_.PostGlCallback(std::move(delivery));
    }
}
