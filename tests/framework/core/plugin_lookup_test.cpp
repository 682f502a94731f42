#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/plugins.hpp"
#include "framework/updater.hpp"
#include "support/headless_app.hpp"

namespace {

using framework::Json;

// A plugin that tells which application it was built into.
class Marked final : public framework::Plugin {
public:
    explicit Marked(std::string mark) : mark_(std::move(mark)) {}
    std::string_view name() const override { return "marked"; }
    std::expected<void, std::string> initialize(const framework::AppHandle&, const Json*) override {
        return {};
    }
    bool handle(std::string_view, framework::Invoke&) override { return false; }
    const std::string& mark() const { return mark_; }

private:
    std::string mark_;
};

// A plugin type no application here registers.
class Absent final : public framework::Plugin {
public:
    std::string_view name() const override { return "absent"; }
    std::expected<void, std::string> initialize(const framework::AppHandle&, const Json*) override {
        return {};
    }
    bool handle(std::string_view, framework::Invoke&) override { return false; }
};

framework::Builder marked(std::string mark) {
    framework::Builder builder;
    builder.plugin(std::make_unique<Marked>(std::move(mark)));
    return builder;
}

framework::Builder with_updater() {
    framework::Builder builder;
    builder.plugin(framework::plugins::updater());
    return builder;
}

framework::AppContext updater_context(std::optional<Json> config) {
    auto context = orvanta_test::minimal_context();
    if (config) context.config.plugins["updater"] = std::move(*config);
    return context;
}

TEST(PluginLookup, EachApplicationFindsItsOwnPlugin) {
    orvanta_test::HeadlessApp first(marked("first"));
    orvanta_test::HeadlessApp second(marked("second"));
    ASSERT_TRUE(first.app && second.app);
    const auto mine = first.handle().plugin<Marked>();
    const auto theirs = second.handle().plugin<Marked>();
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(mine->mark(), "first");
    EXPECT_EQ(theirs->mark(), "second");
    EXPECT_EQ(mine.get(), first.app->plugin("marked"));

    EXPECT_EQ(first.handle().plugin<Absent>(), nullptr);
    orvanta_test::HeadlessApp bare;
    EXPECT_EQ(bare.handle().plugin<Marked>(), nullptr);
    EXPECT_EQ(framework::AppHandle().plugin<Marked>(), nullptr);
}

TEST(PluginLookup, AHandleOutlivingItsApplicationFindsNoPlugin) {
    framework::AppHandle kept;
    std::shared_ptr<Marked> held;
    {
        orvanta_test::HeadlessApp app(marked("gone"));
        kept = app.handle();
        held = kept.plugin<Marked>();
    }
    EXPECT_EQ(kept.plugin<Marked>(), nullptr);
    // What was taken while the application lived stays whole until it is let go.
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->mark(), "gone");
}

TEST(PluginLookup, EachApplicationsUpdaterReadsItsOwnConfiguration) {
    orvanta_test::HeadlessApp no_endpoints(with_updater(), updater_context(Json{{"pubkey", "k"}}));
    orvanta_test::HeadlessApp unconfigured(with_updater(), updater_context(std::nullopt));
    orvanta_test::HeadlessApp without(framework::Builder{}, updater_context(Json{{"pubkey", "k"}}));
    const std::pair<const orvanta_test::HeadlessApp*, const char*> cases[] = {
        {&no_endpoints, "the updater configuration has no endpoints"},
        {&unconfigured, "the updater plugin has no configuration"},
        {&without, "the updater plugin is not registered"},
    };
    for (const auto& [app, error] : cases) {
        const auto updater = framework::updater::updater_for(app->handle());
        ASSERT_FALSE(updater.has_value()) << error;
        EXPECT_EQ(updater.error(), error);
    }
}

}  // namespace
