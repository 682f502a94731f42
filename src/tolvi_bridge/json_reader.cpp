/*
 * Reads JSON strictly from a string_view, one value at a time. peek classifies the next value;
 * read_value builds it into a Json tree, and skip_value steps over it. next_element and
 * next_member walk containers item by item, and finish demands only whitespace after the value.
 * The first error is kept with its position, and peek, next_in_container and finish refuse to go
 * on once one is recorded. Nesting is capped at max_depth, strings must be valid UTF-8 with
 * well-formed escapes, and integers that fit 64 bits stay integers.
 */
#include "tolvi_bridge/json_reader.hpp"

#include <locale.h>
#include <stdlib.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tolvi_desktop_lib::tolvi_bridge::commands {
namespace {

using framework::Json;

// Bytes a string may hold as they are: printable ASCII other than the quote and the backslash.
// Everything else takes the slow road (escapes, UTF-8 sequences, errors).
constexpr std::array<bool, 256> kPlainStringByte = [] {
    // Only 0x20 to 0x7F are marked, so control bytes and every byte from 0x80 up leave the fast
    // path and are checked one sequence at a time.
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// -1 marks a non-hex character, which makes hex4 refuse the escape.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Encodes one code point in one to four bytes; U+00E9 gives 0xC3 0xA9. Callers pass at most
// U+10FFFF, since surrogates are combined or refused first.
void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// The length of the well-formed UTF-8 sequence that starts text, or 0.
std::size_t utf8_sequence(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const auto continuation = [&](std::size_t i, unsigned char low = 0x80,
                                  unsigned char high = 0xBF) {
        // Bounds are checked here, so a sequence cut off by the end of the text gives 0.
        return i < text.size() && byte(i) >= low && byte(i) <= high;
    };
    // The ranges refuse overlong forms (C0, C1, E0 below A0, F0 below 90), UTF-16 surrogates (ED
    // above 9F) and anything past U+10FFFF (F4 above 8F, F5 up). "\xC3\xA9" gives 2 and
    // "\xED\xA0\x80" gives 0. The lead byte is read unchecked, so text must not be empty.
    const unsigned char lead = byte(0);
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
    if (lead == 0xE0) return continuation(1, 0xA0) && continuation(2) ? 3 : 0;
    if (lead == 0xED) return continuation(1, 0x80, 0x9F) && continuation(2) ? 3 : 0;
    if (lead >= 0xE1 && lead <= 0xEF) return continuation(1) && continuation(2) ? 3 : 0;
    if (lead == 0xF0) return continuation(1, 0x90) && continuation(2) && continuation(3) ? 4 : 0;
    if (lead == 0xF4)
        return continuation(1, 0x80, 0x8F) && continuation(2) && continuation(3) ? 4 : 0;
    if (lead >= 0xF1 && lead <= 0xF3)
        return continuation(1) && continuation(2) && continuation(3) ? 4 : 0;
    return 0;
}

// Numbers are written with a point whatever the process's locale (GTK sets it from the user's
// environment), so they are converted in the C locale.
double c_locale_strtod(const char* text) {
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return ::strtod_l(text, nullptr, c_locale);
}

double to_double(std::string_view text) {
    // Text under 64 bytes is copied into a zeroed buffer, which leaves the terminator strtod needs
    // without a heap allocation; longer text goes through a std::string.
    std::array<char, 64> small{};
    if (text.size() < small.size()) {
        text.copy(small.data(), text.size());
        return c_locale_strtod(small.data());
    }
    return c_locale_strtod(std::string(text).c_str());
}

// The magnitude of an integer's digits, or none when it does not fit 64 bits.
std::optional<std::uint64_t> magnitude(std::string_view digits) {
    std::uint64_t value = 0;
    for (const char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Refuses before value * 10 + digit could pass the maximum: "18446744073709551615" fits,
        // "18446744073709551616" gives none.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

JsonReader::JsonReader(std::string_view text, std::size_t max_depth)
    : text_(text), max_depth_(max_depth) {}

bool JsonReader::fail(std::string_view what) {
    // Only the first message is kept, so the reported error is the earliest one; returning false
    // lets callers write return fail(...).
    if (error_.empty()) error_ = what;
    return false;
}

bool JsonReader::fail_here(std::string_view what) {
    if (!error_.empty()) return false;
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
        if (text_[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return fail(std::string(what) + " at line " + std::to_string(line) + " column " +
                std::to_string(column));
}

void JsonReader::skip_whitespace() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
        ++pos_;
    }
}

std::optional<JsonReader::Token> JsonReader::peek() {
    if (failed()) return std::nullopt;
    skip_whitespace();
    if (pos_ == text_.size()) return fail_here("EOF while parsing a value"), std::nullopt;
    // The first byte chooses the token without consuming anything; the literal's spelling and the
    // number's grammar are checked by the reader that follows.
    switch (text_[pos_]) {
        case 'n': return Token::Null;
        case 't': return Token::True;
        case 'f': return Token::False;
        case '"': return Token::String;
        case '[': return Token::Array;
        case '{': return Token::Object;
        default: break;
    }
    if (text_[pos_] == '-' || is_digit(text_[pos_])) return Token::Number;
    // A byte-order mark is named only at the very start; elsewhere its bytes fall through to
    // "expected value".
    if (pos_ == 0 && text_.starts_with("\xEF\xBB\xBF"))
        return fail_here("byte-order mark before the value"), std::nullopt;
    if (text_[pos_] == '\0') return fail_here("NUL byte where a value was expected"), std::nullopt;
    fail_here("expected value");
    return std::nullopt;
}

bool JsonReader::read_literal(Token token) {
    const std::string_view word = token == Token::Null   ? "null"
                                  : token == Token::True ? "true"
                                                         : "false";
    // Only the word itself is compared and what follows is left to the caller, so "nullx" fails
    // later as trailing characters or a missing comma.
    if (text_.substr(pos_, word.size()) != word) return fail_here("expected value");
    pos_ += word.size();
    return true;
}

bool JsonReader::read_string(std::string& out) {
    // out is cleared first, so a reused key buffer never keeps an earlier key's text.
    out.clear();
    return scan_string<true>(&out);
}

// With Keep false nothing is stored and out may be null; skip_value and skipped keys use this to
// check a string without copying it.
template <bool Keep>
bool JsonReader::scan_string(std::string* out) {
    ++pos_;  // the opening quote
    while (true) {
        const std::size_t run = pos_;
        while (pos_ < text_.size() && kPlainStringByte[static_cast<unsigned char>(text_[pos_])])
            ++pos_;
        if constexpr (Keep) out->append(text_.data() + run, pos_ - run);
        if (pos_ == text_.size()) return fail_here("EOF while parsing a string");
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (c == '\\') {
            if (!scan_escape(Keep ? out : nullptr)) return false;
            continue;
        }
        if (c < 0x20)
            return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
        // Here the byte is 0x80 or above, so it must open a whole well-formed UTF-8 sequence,
        // which is copied as it stands.
        const std::size_t length = utf8_sequence(text_.substr(pos_));
        if (length == 0) return fail_here("invalid UTF-8 in a string");
        if constexpr (Keep) out->append(text_.data() + pos_, length);
        pos_ += length;
    }
}

bool JsonReader::scan_escape(std::string* out) {
    ++pos_;  // the backslash
    if (pos_ == text_.size()) return fail_here("EOF while parsing a string");
    const char kind = text_[pos_++];
    char plain = 0;
    switch (kind) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': break;
        default: return fail_here("invalid escape");
    }
    if (kind != 'u') {
        if (out) out->push_back(plain);
        return true;
    }
    const auto hex4 = [&]() -> std::optional<std::uint32_t> {
        if (text_.size() - pos_ < 4) return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_digit(text_[pos_ + static_cast<std::size_t>(i)]);
            if (digit < 0) return std::nullopt;
            value = value * 16 + static_cast<std::uint32_t>(digit);
        }
        pos_ += 4;
        return value;
    };
    auto code = hex4();
    if (!code) return fail_here("invalid escape");
    if (*code >= 0xDC00 && *code <= 0xDFFF)
        return fail_here("lone trailing surrogate in hex escape");
    if (*code >= 0xD800 && *code <= 0xDBFF) {
        if (text_.substr(pos_, 2) != "\\u")
            return fail_here("lone leading surrogate in hex escape");
        pos_ += 2;
        const auto low = hex4();
        if (!low) return fail_here("invalid escape");
        if (*low < 0xDC00 || *low > 0xDFFF)
            return fail_here("lone leading surrogate in hex escape");
        *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
    }
    if (out) append_utf8(*out, *code);
    return true;
}

// Follows the JSON number grammar: optional minus, a lone 0 or a run of digits, then an optional
// fraction and exponent, each needing digits. "-", "1." and "1e" fail here, while the "1" of "01"
// is left for the caller to refuse. peek guarantees a byte at pos_, and integer stays true only
// without fraction or exponent.
std::optional<JsonReader::Number> JsonReader::read_number() {
    const std::size_t start = pos_;
    Number number;
    const auto digits = [&] {
        const std::size_t first = pos_;
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        return pos_ > first;
    };
    if (text_[pos_] == '-') {
        number.negative = true;
        ++pos_;
    }
    if (pos_ < text_.size() && text_[pos_] == '0') {
        ++pos_;  // a leading zero stands alone
    } else if (!digits()) {
        return fail_here("invalid number"), std::nullopt;
    }
    number.integer = true;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        number.integer = false;
        if (!digits()) return fail_here("invalid number"), std::nullopt;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        number.integer = false;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (!digits()) return fail_here("invalid number"), std::nullopt;
    }
    number.text = text_.substr(start, pos_ - start);
    return number;
}

bool JsonReader::number_value(const Number& number, Json& out) {
    if (number.integer) {
        const auto value = magnitude(number.text.substr(number.negative ? 1 : 0));
        if (value && !number.negative) {
            out = *value;
            return true;
        }
        // A magnitude up to 2^63 fits: for "-9223372036854775808", ~2^63 + 1 wraps back to 2^63,
        // which becomes the smallest int64; "-0" becomes integer 0.
        if (value && *value <= std::uint64_t{1} << 63) {
            // Two's complement of the magnitude; exact down to the smallest int64.
            out = static_cast<std::int64_t>(~*value + 1);
            return true;
        }
        // Too long for 64 bits: kept as a double, like any other number.
    }
    // Fractions, exponents and integers too long for 64 bits are converted in the C locale:
    // "18446744073709551616" becomes about 1.8446744073709552e19, while "1e400" overflows to
    // infinity and is refused.
    const double value = to_double(number.text);
    if (!std::isfinite(value)) {
        // pos_ is moved back to the number's first byte so the error points at its start.
        pos_ = static_cast<std::size_t>(number.text.data() - text_.data());
        return fail_here("number out of range");
    }
    out = value;
    return true;
}

bool JsonReader::enter_container() {
    // The limit is checked before the bracket is consumed; with max_depth 2, "[[[" fails at the
    // third bracket. just_opened_ tells the next next_in_container call that no comma is due
    // before the first item.
    if (depth_ >= max_depth_) return fail("recursion limit exceeded");
    ++depth_;
    ++pos_;
    just_opened_ = true;
    return true;
}

// Returns true when another item follows and false at the closing bracket or on error; callers
// tell the two apart with failed(). One just_opened_ flag serves all depths because each
// enter_container is followed directly by a next_in_container call at its own depth.
bool JsonReader::next_in_container(char close, std::string_view expected) {
    if (failed()) return false;
    skip_whitespace();
    const bool first = just_opened_;
    just_opened_ = false;
    if (pos_ < text_.size() && text_[pos_] == close) {
        ++pos_;
        --depth_;
        return false;
    }
    if (first) return true;
    if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        return true;
    }
    if (pos_ == text_.size()) return fail_here("EOF while parsing a container");
    return fail_here(expected);
}

bool JsonReader::next_element() {
    // A comma right before the bracket leaves the next value to refuse the bracket.
    return next_in_container(']', "expected `,` or `]`");
}

bool JsonReader::next_member(std::string* key) {
    if (!next_in_container('}', "expected `,` or `}`")) return false;
    skip_whitespace();
    // A comma right before the brace makes this refuse it: {"a":1,} fails with "key must be a
    // string".
    if (pos_ == text_.size() || text_[pos_] != '"') return fail_here("key must be a string");
    if (key ? !read_string(*key) : !scan_string<false>(nullptr)) return false;
    skip_whitespace();
    if (pos_ == text_.size() || text_[pos_] != ':') return fail_here("expected `:`");
    ++pos_;
    return true;
}

bool JsonReader::read_value(Json& out) {
    const auto token = peek();
    if (!token) return false;
    switch (*token) {
        case Token::Null: out = nullptr; return read_literal(*token);
        case Token::True: out = true; return read_literal(*token);
        case Token::False: out = false; return read_literal(*token);
        // The string is read straight into the Json's own storage.
        case Token::String: out = std::string(); return read_string(*out.get_ptr<std::string*>());
        case Token::Number: {
            const auto number = read_number();
            return number && number_value(*number, out);
        }
        case Token::Array: {
            out = Json::array();
            // Elements are emplaced and then read in place, so on failure out keeps the elements
            // read so far.
            auto& elements = *out.get_ptr<Json::array_t*>();
            if (!enter_container()) return false;
            while (next_element()) {
                if (!read_value(elements.emplace_back())) return false;
            }
            // The loop ends with false both at the bracket and on error, so failed() decides the
            // result.
            return !failed();
        }
        case Token::Object: {
            out = Json::object();
            auto& members = *out.get_ptr<Json::object_t*>();
            if (!enter_container()) return false;
            std::string key;
            while (next_member(&key)) {
                // Of a key given twice the last wins.
                auto [slot, fresh] = members.try_emplace(std::move(key));
                if (!fresh) slot->second = nullptr;
                if (!read_value(slot->second)) return false;
            }
            return !failed();
        }
    }
    return false;
}

// Checks the same grammar as read_value but builds nothing; numbers get only the syntax check, so
// "1e400" passes here although read_value refuses it.
bool JsonReader::skip_value() {
    const auto token = peek();
    if (!token) return false;
    switch (*token) {
        case Token::Null:
        case Token::True:
        case Token::False: return read_literal(*token);
        case Token::String: return scan_string<false>(nullptr);
        case Token::Number: return read_number().has_value();
        case Token::Array: {
            if (!enter_container()) return false;
            while (next_element()) {
                if (!skip_value()) return false;
            }
            return !failed();
        }
        case Token::Object: {
            if (!enter_container()) return false;
            while (next_member(nullptr)) {
                if (!skip_value()) return false;
            }
            return !failed();
        }
    }
    return false;
}

bool JsonReader::finish() {
    if (failed()) return false;
    skip_whitespace();
    if (pos_ == text_.size()) return true;
    if (text_[pos_] == '\0') return fail_here("NUL byte after the value");
    return fail_here("trailing characters");
}

}  // namespace tolvi_desktop_lib::tolvi_bridge::commands
