#include <gtest/gtest.h>

#include "page_scripts.hpp"

namespace {

using namespace framework::js;

TEST(ApiScripts, AreSplicedAtTheMarkerEachCalledWithTheBridgesInvokeAndDefine) {
    const std::string_view scripts[] = {"define('a', {});", "// ends in a comment"};
    EXPECT_EQ(splice_api_scripts("head; /*__ORVANTA_API_SCRIPTS__*/ freeze;", scripts),
              "head; ((invoke, define) => {\ndefine('a', {});\n})(invoke, define);\n"
              "((invoke, define) => {\n// ends in a comment\n})(invoke, define);\n freeze;");
    EXPECT_EQ(splice_api_scripts("no marker here", scripts), "no marker here");
}

TEST(ApiScripts, TheInstalledBridgeCarriesEveryApiScriptOnce) {
    ASSERT_EQ(bridge.find(kApiScriptsMarker), bridge.rfind(kApiScriptsMarker));
    ASSERT_NE(bridge.find(kApiScriptsMarker), std::string_view::npos);
    const std::string_view installed = page_script();
    EXPECT_EQ(installed.find(kApiScriptsMarker), std::string_view::npos);
    EXPECT_GE(api_scripts.size(), 5u);
    std::size_t last = 0;
    for (const auto script : api_scripts) {
        const auto at = installed.find(script);
        ASSERT_NE(at, std::string_view::npos);
        EXPECT_GT(at, last) << "the scripts are out of file order";
        last = at;
    }
}

}  // namespace
