// The file-system plugin reads and writes the files the resource table holds open.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "granted_app.hpp"
#include "plugins/fs/file_resource.hpp"
#include "support/scratch.hpp"

namespace {

using framework::Json;
using orvanta_test::call;

TEST(FsPlugin, ReadsAndWritesAnOpenFileByResourceId) {
    framework::Builder builder;
    builder.plugin(framework::plugins::fs());
    orvanta_test::HeadlessApp app(
        std::move(builder), orvanta_test::granted_context(
                                {"plugin:fs|read", "plugin:fs|write", "plugin:resources|close"}));
    ASSERT_TRUE(app.app.has_value());
    orvanta_test::TempDir dir("orvanta-fs");
    const auto path = dir.path() / "notes.txt";
    platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    platform::UniqueFd reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(reader);
    auto& resources = app.handle().resources();
    const auto writer_id =
        resources.add(std::make_shared<framework::plugins::FileResource>(std::move(fd)));
    const auto reader_id =
        resources.add(std::make_shared<framework::plugins::FileResource>(std::move(reader)));

    auto written = call(app, "plugin:fs|write", {{"rid", writer_id}, {"data", {104, 105, 0, 255}}});
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(*written, 4);
    auto first = call(app, "plugin:fs|read", {{"rid", reader_id}, {"len", 3}});
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->dump(), "[104,105,0]");
    auto rest = call(app, "plugin:fs|read", {{"rid", reader_id}, {"len", 100}});
    ASSERT_TRUE(rest.has_value()) << rest.error();
    EXPECT_EQ(rest->dump(), "[255]");
    auto end = call(app, "plugin:fs|read", {{"rid", reader_id}, {"len", 100}});
    ASSERT_TRUE(end.has_value()) << end.error();
    EXPECT_EQ(end->dump(), "[]");

    // A rid of another kind, a closed one and a bad payload are each refused.
    resources.add(std::make_shared<framework::Resource>());
    ASSERT_TRUE(call(app, "plugin:resources|close", {{"rid", reader_id}}).has_value());
    const std::pair<Json, std::string> refusals[] = {
        {{{"rid", reader_id}, {"len", 1}},
         "resource id " + std::to_string(reader_id) + " is invalid"},
        {{{"rid", reader_id + 1}, {"len", 1}},
         "resource id " + std::to_string(reader_id + 1) + " is invalid"},
        {{{"rid", writer_id}, {"len", -1}},
         "invalid args `len` for command `plugin:fs|read`: invalid value: integer `-1`, expected "
         "u32"},
    };
    for (const auto& [args, text] : refusals) {
        SCOPED_TRACE(args.dump());
        auto answer = call(app, "plugin:fs|read", args);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), text);
    }
    auto bad = call(app, "plugin:fs|write", {{"rid", writer_id}, {"data", "text"}});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(),
              "invalid args `data` for command `plugin:fs|write`: invalid type: string \"text\", "
              "expected a sequence");
}

}  // namespace
