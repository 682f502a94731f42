#include "platform/logging.hpp"

#include <spdlog/sinks/dist_sink.h>

#include <map>
#include <mutex>
#include <string>

namespace platform::logging {
namespace {

// Every logger writes to one distributing sink, which adds and removes its receivers under its
// own lock, so sinks can come and go while other threads log.
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> fan_out =
        std::make_shared<spdlog::sinks::dist_sink_mt>();
    // With no receiver every logger is off, so no message is formatted for nobody. Receivers
    // only come and go under `mutex`.
    spdlog::level::level_enum level() const {
        return fan_out->sinks().empty() ? spdlog::level::off : spdlog::level::trace;
    }
    void apply_level() {
        for (auto& [name, logger] : loggers) logger->set_level(level());
    }
};

// Never destroyed: tasks that are still running while the process exits may still log.
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

}  // namespace

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.loggers.find(target);
    if (it != r.loggers.end()) return it->second;
    auto made = std::make_shared<spdlog::logger>(std::string(target), r.fan_out);
    made->set_level(r.level());
    r.loggers.emplace(std::string(target), made);
    return made;
}

void add_sink(const spdlog::sink_ptr& sink) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.fan_out->add_sink(sink);
    r.apply_level();
}

void remove_sink(const spdlog::sink_ptr& sink) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.fan_out->remove_sink(sink);
    r.apply_level();
}

}  // namespace platform::logging
