#include "framework/async_runtime.hpp"

#include <system_error>

namespace framework::async_runtime {

Runtime::Runtime(std::size_t max_workers) : max_workers_(max_workers == 0 ? 1 : max_workers) {}

Runtime::~Runtime() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
}

std::expected<std::unique_ptr<Runtime>, std::string> Runtime::create(std::size_t max_workers) {
    auto runtime = std::make_unique<Runtime>(max_workers);
    try {
        std::lock_guard lock(runtime->mutex_);
        runtime->workers_.emplace_back([r = runtime.get()] { r->worker_loop(); });
    } catch (const std::system_error& e) {
        return std::unexpected(std::string(e.what()));
    }
    return runtime;
}

void Runtime::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        queue_.push_back(std::move(task));
        // Tasks may block for seconds; a task must never wait for a busy worker while the
        // pool is below its cap.
        if (queue_.size() > idle_ && workers_.size() < max_workers_) {
            try {
                workers_.emplace_back([this] { worker_loop(); });
            } catch (const std::system_error&) {
                // No thread to be had: the task waits for a worker that is already there.
            }
        }
    }
    wake_.notify_one();
}

std::size_t Runtime::worker_count() const {
    std::lock_guard lock(mutex_);
    return workers_.size();
}

void Runtime::worker_loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            ++idle_;
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            --idle_;
            // Drain what was queued before the runtime went, so block_on never loses its job.
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            task();
        } catch (...) {
            // A task's failure is its own; the worker carries on.
        }
    }
}

Runtime& global() {
    static Runtime* runtime = new Runtime();
    return *runtime;
}

void spawn(std::function<void()> task) { global().spawn(std::move(task)); }

}  // namespace framework::async_runtime
