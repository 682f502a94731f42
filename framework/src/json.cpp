#include "framework/json.hpp"

#include <cstddef>
#include <exception>
#include <iterator>

namespace framework {
namespace {

// Hands the text to the lexer by its length, a NUL byte as another control character: the lexer
// itself would take a NUL for the end of the input and accept whatever follows it.
class TextIterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    TextIterator() = default;
    explicit TextIterator(const char* at) : at_(at) {}
    char operator*() const { return *at_ == '\0' ? '\x01' : *at_; }
    TextIterator& operator++() {
        ++at_;
        return *this;
    }
    TextIterator operator++(int) {
        TextIterator before = *this;
        ++at_;
        return before;
    }
    bool operator==(const TextIterator&) const = default;

  private:
    const char* at_ = nullptr;
};

// nlohmann's own tree builder, stopped at the first array or object deeper than allowed, so a
// hostile nesting never reaches the recursive parts of the library (copying, writing, freeing).
class BoundedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
  public:
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;

    BoundedBuilder(Json& root, std::size_t max_depth)
        : Base(root, /*allow_exceptions_=*/false), max_depth_(max_depth) {}

    bool start_object(std::size_t elements) { return enter() && Base::start_object(elements); }
    bool start_array(std::size_t elements) { return enter() && Base::start_array(elements); }
    bool end_object() {
        --depth_;
        return Base::end_object();
    }
    bool end_array() {
        --depth_;
        return Base::end_array();
    }

    template <class Exception>
    bool parse_error(std::size_t position, const std::string& last_token, const Exception& error) {
        // The lexer names this case in its message; every other fault is plain invalid text.
        const std::string_view what = error.what();
        if (what.find("surrogate") != std::string_view::npos)
            reason_ = "a string holds a lone UTF-16 surrogate";
        return Base::parse_error(position, last_token, error);
    }

    const std::string& reason() const { return reason_; }

  private:
    bool enter() {
        if (++depth_ <= max_depth_) return true;
        reason_ = "nested deeper than " + std::to_string(max_depth_) + " levels";
        return false;
    }

    std::size_t max_depth_;
    std::size_t depth_ = 0;
    std::string reason_;
};

}  // namespace

std::expected<Json, std::string> read_untrusted_json(std::string_view text, std::size_t max_depth) {
    try {
        Json value;
        BoundedBuilder builder(value, max_depth);
        // Strict: the value must end the text.
        if (!Json::sax_parse(TextIterator(text.data()), TextIterator(text.data() + text.size()),
                             &builder, Json::input_format_t::json, /*strict=*/true)) {
            return std::unexpected(builder.reason().empty() ? std::string("not valid JSON")
                                                            : builder.reason());
        }
        return value;
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("too large to read"));
    } catch (const std::exception&) {
        return std::unexpected(std::string("not valid JSON"));
    }
}

std::optional<Json> parse_untrusted_json(std::string_view text, std::size_t max_depth) {
    auto value = read_untrusted_json(text, max_depth);
    if (!value) return std::nullopt;
    return std::move(*value);
}

}  // namespace framework
