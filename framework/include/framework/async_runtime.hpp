#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace framework::async_runtime {

// A task pool whose tasks may block (sleep, wait for a process): a new worker is started
// whenever every worker is busy, up to a cap; past the cap tasks queue.
class Runtime {
public:
    static constexpr std::size_t kDefaultMaxWorkers = 64;

    explicit Runtime(std::size_t max_workers = kDefaultMaxWorkers);
    // Finishes the queued and running tasks, then joins the workers.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The error is the system's text when no worker thread can be started.
    static std::expected<std::unique_ptr<Runtime>, std::string> create(
        std::size_t max_workers = kDefaultMaxWorkers);

    void spawn(std::function<void()> task);

    // Runs one job on this runtime and blocks the calling thread until it has finished.
    template <typename F>
    auto block_on(F&& job) -> decltype(job()) {
        using R = decltype(job());
        std::packaged_task<R()> packaged(std::forward<F>(job));
        auto future = packaged.get_future();
        spawn([p = std::make_shared<std::packaged_task<R()>>(std::move(packaged))] { (*p)(); });
        return future.get();
    }

    std::size_t worker_count() const;

private:
    void worker_loop();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> workers_;
    std::size_t idle_ = 0;
    std::size_t max_workers_;
    bool stopping_ = false;
};

// The framework's runtime for the life of the process; never torn down, so tasks still asleep
// at exit cannot touch destroyed state.
Runtime& global();

// Spawns a task on the framework's runtime; its handle is not kept.
void spawn(std::function<void()> task);

}  // namespace framework::async_runtime
