/*
 * Converts between byte vectors and the JSON number lists that pages use: bytes_arg checks and
 * decodes an argument, and bytes_json builds such a list back for an answer.
 */
#include "plugins/byte_args.hpp"

namespace framework {

std::expected<std::vector<std::uint8_t>, std::string> bytes_arg(const Invoke& invoke,
                                                                std::string_view key,
                                                                std::size_t limit) {
    auto value = arg<Json>(invoke, key);
    if (!value) return std::unexpected(value.error());
    // Every failure below names the command and the key, so the page sees which argument was
    // wrong.
    const auto fail = [&](const std::string& cause) {
        return std::unexpected(invalid_arg_error(invoke.command, key, cause));
    };
    if (!value->is_array())
        return fail("invalid type: " + detail::json_type_name(*value) + ", expected a sequence");
    // The length is checked before any element, so a list over the limit is refused without being
    // walked; a list of exactly `limit` items passes.
    if (value->size() > limit) return fail("more than " + std::to_string(limit) + " bytes");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(value->size());
    for (const auto& item : *value) {
        // Only whole numbers from 0 to 255 pass: 1.5, -1, 256 and "7" each fail, and the error
        // reports the JSON type of the item that failed.
        if (!item.is_number_integer() || item.get<std::int64_t>() < 0 ||
            item.get<std::int64_t>() > 255)
            return fail("invalid value: " + detail::json_type_name(item) + ", expected u8");
        bytes.push_back(static_cast<std::uint8_t>(item.get<std::int64_t>()));
    }
    return bytes;
}

OrderedJson bytes_json(const std::vector<std::uint8_t>& bytes) {
    OrderedJson list = OrderedJson::array();
    for (const auto b : bytes) list.push_back(b);
    return list;
}

}  // namespace framework
