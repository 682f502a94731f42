/*
 * Checks utf8_lossy against a table of inputs. Valid text, including an embedded NUL, passes
 * unchanged, and each invalid piece becomes the UTF-8 replacement character held in r.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace {

TEST(Utf8Lossy, InvalidSequencesBecomeReplacementCharacters) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in;
        std::string out;
    };
    // Per the table, a valid lead cut short costs one replacement, while overlong, surrogate,
    // out-of-range and stray bytes cost one each.
    const Case cases[] = {
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"\xEF\xBF\xBD", r},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"a\xC3", "a" + r},
        {"\xE2\x82x", r + "x"},               // a truncated sequence is one character
        {"\xC0\x80", r + r},                  // overlong
        {"\xED\xA0\x80", r + r + r},          // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
        {"\x80\x80", r + r},                  // stray continuation bytes
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::utf8_lossy(c.in), c.out) << c.in;
}

}  // namespace
