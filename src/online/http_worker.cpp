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
    if (thread_.joinable()) thread_.join();
}

bool HttpWorker::Submit(HttpJob job) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread(&HttpWorker::Run, this);
        } catch (const std::system_error&) {
            return false;
        }
    }
    jobs_.push_back(std::move(job));
    wake_.notify_one();
    return true;
}

void HttpWorker::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        HttpJob job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        GlCallback delivery = job();
        lock.lock();
        if (!stopping_) runtime_.PostGlCallback(std::move(delivery));
    }
}
