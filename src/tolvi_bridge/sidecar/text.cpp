/*
 * Text helpers for log messages: trimming of ASCII and wider Unicode white space, UTF-8 checks and
 * repair, and quoting with escapes. Trimming removes one white-space character at a time from each
 * end, comparing raw UTF-8 byte sequences against a fixed table, so no decoding is needed.
 * quoted_text repairs the text first, then escapes it byte by byte.
 */
#include "tolvi_bridge/sidecar/text.hpp"

#include <cstddef>

#include <fmt/format.h>

#include "platform/process.hpp"

namespace tolvi_desktop_lib::tolvi_bridge::sidecar {

namespace {

// Space plus the ASCII range from tab to carriage return (0x09 to 0x0D).
bool ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// The white-space characters beyond ASCII, in UTF-8.
constexpr std::string_view kWideSpaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

// Returns the byte length of one white-space character at the start, or 0; the single ASCII byte
// is tested before the multi-byte table.
std::size_t leading_space(std::string_view text) {
    if (text.empty()) return 0;
    if (ascii_space(static_cast<unsigned char>(text.front()))) return 1;
    for (auto wide : kWideSpaces) {
        if (text.starts_with(wide)) return wide.size();
    }
    return 0;
}

// Same test at the end; ends_with only matches a whole table sequence at the tail.
std::size_t trailing_space(std::string_view text) {
    if (text.empty()) return 0;
    if (ascii_space(static_cast<unsigned char>(text.back()))) return 1;
    for (auto wide : kWideSpaces) {
        if (text.ends_with(wide)) return wide.size();
    }
    return 0;
}

}  // namespace

// Example: "\t ab \n" loses one byte per turn from each end, leaving "ab"; all-space input ends as
// an empty view. The result points into the caller's text and must not outlive it.
std::string_view trim_whitespace(std::string_view text) {
    while (std::size_t n = leading_space(text)) text.remove_prefix(n);
    while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
    return text;
}

bool valid_utf8(std::string_view text) { return platform::valid_utf8(text); }

std::string path_text(const std::filesystem::path& path) {
    return platform::utf8_lossy(path.native());
}

// The text in double quotes with quotes, backslashes and control characters escaped.
std::string quoted_text(std::string_view raw) {
    // Repair comes first, so each byte below belongs to valid UTF-8 and the 0xC2 check sees a real
    // two-byte sequence.
    const std::string text = platform::utf8_lossy(raw);
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else if (c == 0xC2 && i + 1 < text.size() &&
                           static_cast<unsigned char>(text[i + 1]) < 0xA0) {
                    // U+0080 to U+009F, the second block of control characters.
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
                    // Skips the continuation byte already written as part of the escape.
                    ++i;
                } else {
                    // Every other byte, including the rest of each multi-byte sequence, is copied
                    // unchanged.
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out += "\"";
    return out;
}

}  // namespace tolvi_desktop_lib::tolvi_bridge::sidecar
