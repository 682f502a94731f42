#pragma once

// What the updater tests share: a trusted loopback HTTPS update server, a release key, and an
// application whose updater plugin is configured for both.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/plugins.hpp"
#include "framework/updater.hpp"
#include "signing.hpp"
#include "support/app_version.hpp"
#include "support/headless_app.hpp"
#include "tls_server.hpp"

namespace update_test {

using framework::Json;

constexpr const char* kManifestPath = "/updates/latest.json";

inline Json manifest(const std::string& version, const std::string& url,
                     const std::string& signature, Json extra = Json::object()) {
    Json m = {{"version", version},
              {"notes", "Faster start"},
              {"pub_date", "2025-03-01T09:00:00Z"},
              {"platforms",
               {{"linux-x86_64", {{"signature", signature}, {"url", url}}},
                {"macos-x86_64",
                 {{"signature", "elsewhere"}, {"url", "https://example.invalid/m"}}}}}};
    m.update(extra);
    return m;
}

inline framework::AppContext context_with(std::optional<Json> updater_config) {
    auto context = orvanta_test::minimal_context();
    if (updater_config) context.config.plugins["updater"] = *updater_config;
    return context;
}

class UpdateFixture : public testing::Test {
protected:
    void SetUp() override {
        // The updater trusts the test's own certificate the way a user would point it at
        // another CA bundle.
        ::setenv("SSL_CERT_FILE", cert.cert.c_str(), 1);
    }

    Json updater_config() const {
        return Json{{"endpoints", {server.url(kManifestPath)}}, {"pubkey", key.pubkey_setting()}};
    }

    // Serves `body` as the manifest.
    void serve_manifest(const Json& body) {
        server.server().Get(kManifestPath, [text = body.dump()](const httplib::Request&,
                                                                 httplib::Response& res) {
            res.set_content(text, "application/json");
        });
    }

    TempDir dir;
    Certificate cert = Certificate::make(dir.path());
    SigningKey key = SigningKey::generate();
    HttpsServer server{cert};
};

}  // namespace update_test
