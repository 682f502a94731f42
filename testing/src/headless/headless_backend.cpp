/*
 * Runs the framework without a display. init stores the host and the configured windows, and run
 * drains a queue of jobs on the thread that calls it. post feeds that queue, or runs the job at
 * once when no loop is running. invoke wraps a test's call in an Invoke whose resolver fills a
 * promise, then posts the host's dispatch, so tests get a future. One mutex guards all state, and
 * one condition variable wakes both the loop and wait_for_event on each job, quit or event.
 */
#include "testing/headless.hpp"

#include "framework/context.hpp"

#include <algorithm>

namespace framework::headless {
namespace {

bool is_local(std::string_view uri) {
    constexpr std::string_view kOrigin = HeadlessBackend::kLocalOrigin;
    return uri == kOrigin || (uri.starts_with(kOrigin) && uri.size() > kOrigin.size() &&
                              uri[kOrigin.size()] == '/');
}

}  // namespace

std::expected<void, std::string> HeadlessBackend::init(BackendHost& host) {
    std::lock_guard lock(mutex_);
    host_ = &host;
    // Only windows marked for creation become records; the others never appear in window_labels,
    // window() or webviews().
    for (const auto& window : host.context().config.windows) {
        if (window.create) windows_.push_back(window);
    }
    return {};
}

int HeadlessBackend::run() {
    std::unique_lock lock(mutex_);
    running_ = true;
    for (;;) {
        changed_.wait(lock, [this] { return quit_code_.has_value() || !jobs_.empty(); });
        // The wait ends only with jobs pending or a quit code set, so an empty queue here means
        // quit was called. Jobs still queued after quit run first, and *quit_code_ below always
        // holds a value.
        if (jobs_.empty()) break;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        // The lock is released while the job runs because jobs may call post, emit or quit, which
        // lock the same non-recursive mutex.
        lock.unlock();
        job();
        lock.lock();
    }
    running_ = false;
    return *quit_code_;
}

void HeadlessBackend::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (running_) {
            jobs_.push_back(std::move(job));
            changed_.notify_all();
            return;
        }
    }
    // Without a running loop the calling thread stands in for the main thread.
    job();
}

void HeadlessBackend::quit(int code) {
    std::lock_guard lock(mutex_);
    // The first quit code wins; later calls only wake the loop again.
    if (!quit_code_) quit_code_ = code;
    changed_.notify_all();
}

void HeadlessBackend::emit(std::optional<std::string_view> window, std::string_view event,
                           const Json& payload) {
    std::lock_guard lock(mutex_);
    events_.push_back(EmittedEvent{window ? std::optional<std::string>(std::string(*window))
                                          : std::nullopt,
                                   std::string(event), payload});
    changed_.notify_all();
}

std::optional<std::filesystem::path> HeadlessBackend::resource_dir(const PackageInfo&) const {
    std::lock_guard lock(mutex_);
    return resource_dir_;
}

void HeadlessBackend::set_resource_dir(std::optional<std::filesystem::path> dir) {
    std::lock_guard lock(mutex_);
    resource_dir_ = std::move(dir);
}

std::future<InvokeResult> HeadlessBackend::invoke(std::string name, Json args,
                                                  std::string window, std::string origin_uri) {
    // The promise is shared with the resolver's callback, so it stays alive after invoke returns,
    // until the command answers.
    auto promise = std::make_shared<std::promise<InvokeResult>>();
    auto future = promise->get_future();
    Invoke call;
    call.command = name;
    call.args = std::move(args);
    call.window_label = window;
    call.webview_label = window;
    call.origin = Origin{origin_uri, is_local(origin_uri)};
    call.resolver = Resolver(name, [promise](InvokeResult result) {
        promise->set_value(std::move(result));
    });
    BackendHost* host = nullptr;
    {
        std::lock_guard lock(mutex_);
        host = host_;
    }
    // Before init there is no host, so the future is returned already holding the rejection.
    if (!host) {
        call.resolver.reject("the application is not built");
        return future;
    }
    post([host, call = std::move(call)]() mutable { host->dispatch(std::move(call)); });
    return future;
}

std::optional<InvokeResult> HeadlessBackend::invoke_sync(std::string name, Json args,
                                                         std::chrono::milliseconds timeout,
                                                         std::string window,
                                                         std::string origin_uri) {
    auto future = invoke(std::move(name), std::move(args), std::move(window),
                         std::move(origin_uri));
    // On time-out the call is not cancelled; a late answer still lands in the shared promise.
    if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return future.get();
}

std::vector<WindowConfig> HeadlessBackend::windows() const {
    std::lock_guard lock(mutex_);
    return windows_;
}

std::vector<EmittedEvent> HeadlessBackend::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::optional<EmittedEvent> HeadlessBackend::wait_for_event(std::string_view event,
                                                            std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const auto find = [&]() -> std::optional<EmittedEvent> {
        for (const auto& e : events_) {
            if (e.event == event) return e;
        }
        return std::nullopt;
    };
    std::optional<EmittedEvent> found;
    // Each wake rescans from the first event, so an event emitted before this call is found at
    // once, and the earliest match is returned.
    changed_.wait_for(lock, timeout, [&] { return (found = find()).has_value(); });
    return found;
}

void HeadlessBackend::close_window(const std::string& label) {
    post([this, label] {
        BackendHost* host = nullptr;
        bool last = false;
        {
            std::lock_guard lock(mutex_);
            const auto before = windows_.size();
            std::erase_if(windows_, [&](const WindowConfig& w) { return w.label == label; });
            // An unknown or already closed label changes nothing and tells the host nothing.
            if (windows_.size() == before) return;
            last = windows_.empty();
            host = host_;
        }
        host->window_event(label, "destroyed");
        // Closing the last window quits with 0, unless an earlier quit already set a code.
        if (last) quit(0);
    });
}

std::expected<AssetResponse, std::string> HeadlessBackend::fetch(std::string_view path) const {
    BackendHost* host = nullptr;
    {
        std::lock_guard lock(mutex_);
        host = host_;
    }
    // Without a host or an asset source, every path gets a not-found error naming it.
    if (!host || !host->context().assets) return std::unexpected("asset not found: " + std::string(path));
    return resolve_asset(*host->context().assets, path, host->context().config.security.csp);
}

}  // namespace framework::headless
