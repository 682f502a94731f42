#pragma once

// A sidecar that answers what each test tells it and remembers every request, and the host
// application that calls it: the real assembly on the headless backend, pointed at the fake's
// port and a configuration directory of its own.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "config/context.hpp"
#include "config/embedded_assets.hpp"
#include "lib.hpp"
#include "support/headless_app.hpp"
#include "support/loopback_server.hpp"
#include "support/scratch.hpp"
#include "tolvi_bridge/sidecar/lifecycle.hpp"
#include "tolvi_bridge/sidecar/token.hpp"

namespace proxy_test {

using framework::Json;

struct SeenRequest {
    std::string method;
    std::string target;  // as sent, before any decoding
    std::string path;    // decoded by the server
    httplib::Headers headers;
    std::string body;

    std::optional<std::string> header(const std::string& name) const {
        const auto found = headers.find(name);  // httplib compares names without case
        if (found == headers.end()) return std::nullopt;
        return found->second;
    }
};

class FakeSidecar {
public:
    FakeSidecar() {
        const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            seen_.push_back(SeenRequest{req.method, req.target, req.path, req.headers, req.body});
            const auto canned = answers_.find({req.method, req.path});
            if (canned == answers_.end()) {
                res.status = 404;
                res.set_content(R"({"error":"no such route"})", "application/json");
                return;
            }
            res.status = canned->second.status;
            if (!canned->second.cut_short) {
                res.set_content(canned->second.body, "application/json");
                return;
            }
            // The head and part of the body, then the connection goes.
            res.set_chunked_content_provider(
                "application/json", [part = canned->second.body](size_t, httplib::DataSink& sink) {
                    sink.write(part.data(), part.size());
                    return false;
                });
        };
        // One request per connection: stop() would otherwise wait out the keep-alive time of a
        // connection the host's client still holds.
        server_.server().set_keep_alive_max_count(1);
        server_.server().Get(".*", handle);
        server_.server().Post(".*", handle);
        server_.start();
    }

    std::uint16_t port() const { return server_.port(); }

    void answer(const std::string& method, const std::string& path, int status,
                std::string body) {
        std::lock_guard lock(mutex_);
        answers_[{method, path}] = Canned{status, std::move(body), false};
    }
    // Sends the head and `part` of a body, then drops the connection.
    void answer_cut_short(const std::string& method, const std::string& path, std::string part) {
        std::lock_guard lock(mutex_);
        answers_[{method, path}] = Canned{200, std::move(part), true};
    }

    std::vector<SeenRequest> requests() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // The one request the test expects; fails the test when there is not exactly one.
    SeenRequest only_request() const {
        const auto seen = requests();
        EXPECT_EQ(seen.size(), 1u);
        return seen.empty() ? SeenRequest{} : seen.back();
    }
    void forget_requests() {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }

private:
    struct Canned {
        int status = 200;
        std::string body;
        bool cut_short = false;
    };

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Canned> answers_;
    std::vector<SeenRequest> seen_;
    // Last, so that it stops serving before what its handler reads goes.
    orvanta_test::LoopbackServer<> server_;
};

// The host application, its sidecar port fixed before anything resolves it.
class Host {
public:
    explicit Host(std::uint16_t sidecar_port) {
        config_dir_ = std::filesystem::temp_directory_path() /
                      ("orvanta-proxy-" + std::to_string(::getpid()));
        std::filesystem::create_directories(config_dir_);
        ::setenv("TOLVI_CONFIG_DIR", config_dir_.c_str(), 1);
        ::setenv("TOLVI_SIDECAR_PORT", std::to_string(sidecar_port).c_str(), 1);
        // The test plays the sidecar: the supervisor's start-up task must neither launch one
        // nor treat the fake as an orphan to clear away.
        tolvi_desktop_lib::tolvi_bridge::sidecar::SIDECAR_RUNNING.store(true);
        app_.emplace(tolvi_desktop_lib::make_builder(),
                     tolvi_desktop_lib::build_app_context(
                         tolvi_desktop_lib::make_embedded_asset_provider()));
        EXPECT_TRUE(app_->app.has_value());
    }
    ~Host() {
        app_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(config_dir_, ignored);
    }

    framework::InvokeResult call(const std::string& name, Json args = Json::object()) {
        auto answer = app_->backend->invoke_sync(name, std::move(args));
        EXPECT_TRUE(answer.has_value()) << name << " got no answer";
        return answer ? *answer : std::unexpected(std::string("no answer"));
    }

    std::string token() const { return tolvi_desktop_lib::tolvi_bridge::sidecar::sidecar_token(); }

private:
    std::filesystem::path config_dir_;
    std::optional<orvanta_test::HeadlessApp> app_;
};

// A successful answer as the page would get it, or the rejection text marked as such.
inline std::string page_text(const framework::InvokeResult& result) {
    return result ? result->dump() : "rejected: " + result.error();
}

}  // namespace proxy_test
