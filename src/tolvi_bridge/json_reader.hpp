#pragma once

// A strict pull reader over one JSON text held in memory. The text is read with its length: a
// NUL byte is a wrong character like any other, a byte-order mark is not skipped, and only
// whitespace may follow the value (finish). Values are read as the caller asks for them, so a
// record is built straight from the text, and what the caller skips is checked but never
// stored or converted.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "framework/json.hpp"

namespace tolvi_desktop_lib::tolvi_bridge::commands {

class JsonReader {
public:
    enum class Token { Null, True, False, String, Number, Array, Object };

    // A number as written; converted only by a caller that wants its value.
    struct Number {
        std::string_view text;
        bool negative = false;
        bool integer = false;  // no fraction and no exponent
    };

    explicit JsonReader(std::string_view text, std::size_t max_depth = framework::kMaxJsonDepth);

    // The first error met, with where it was met; every read after it fails.
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

    // Skips whitespace and tells which value starts there. None (and an error) at the end of
    // the text or on a character that starts no value.
    std::optional<Token> peek();

    // Each reads the value peek() announced.
    bool read_literal(Token token);  // null, true or false
    bool read_string(std::string& out);
    std::optional<Number> read_number();
    bool read_value(framework::Json& out);  // any value, as the system's generic JSON
    bool skip_value();

    // Integers that fit stay integers; a number too large for a double is an error.
    bool number_value(const Number& number, framework::Json& out);

    // Containers: enter after peek() announced one, then ask for each element or member in
    // turn until the answer is false (the container closed, or an error).
    bool enter_container();
    bool next_element();
    // The key is kept when given somewhere to go, and only checked otherwise.
    bool next_member(std::string* key);

    // Only whitespace may remain.
    bool finish();

private:
    bool fail(std::string_view what);
    bool fail_here(std::string_view what);
    void skip_whitespace();
    template <bool Keep>
    bool scan_string(std::string* out);
    bool scan_escape(std::string* out);
    bool next_in_container(char close, std::string_view expected);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    std::size_t max_depth_;
    bool just_opened_ = false;
    std::string error_;
};

}  // namespace tolvi_desktop_lib::tolvi_bridge::commands
