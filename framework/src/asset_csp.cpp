/*
 * Builds the Content-Security-Policy header for one HTML answer. The policy text is parsed into
 * directives, each nonce placeholder in the body is replaced by a fresh random number, and
 * script-src and style-src gain 'self', those nonces and the matching hashes before the list is
 * written back as text. The body is rewritten in place, so the page and the header carry the same
 * nonces, and each call makes new ones.
 */
#include "asset_csp.hpp"

#include <algorithm>
#include <utility>

#include "platform/random.hpp"

namespace framework::asset_csp {
namespace {

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

constexpr std::string_view kBlanks = " \t\n\f\r";

// Splits on runs of blanks, so " a  b\t" gives {"a", "b"}; when no blank follows the last token,
// the min clamps npos to the text's end.
std::vector<std::string> split_blanks(std::string_view text) {
    std::vector<std::string> out;
    while (true) {
        const auto start = text.find_first_not_of(kBlanks);
        if (start == std::string_view::npos) break;
        text.remove_prefix(start);
        const auto end = std::min(text.find_first_of(kBlanks), text.size());
        out.emplace_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return out;
}

// "a 'self';; b *" yields two directives: the empty segment between the semicolons is skipped, and
// the min ends the loop when the last segment has no ';'.
std::vector<Directive> parse(std::string_view policy) {
    std::vector<Directive> out;
    while (!policy.empty()) {
        const auto end = std::min(policy.find(';'), policy.size());
        std::vector<std::string> tokens = split_blanks(policy.substr(0, end));
        policy.remove_prefix(std::min(end + 1, policy.size()));
        if (tokens.empty()) continue;
        Directive d{.name = std::move(tokens.front()), .sources = {}};
        d.sources.assign(std::make_move_iterator(tokens.begin() + 1),
                         std::make_move_iterator(tokens.end()));
        out.push_back(std::move(d));
    }
    return out;
}

std::string serialize(const std::vector<Directive>& directives) {
    std::string out;
    for (const Directive& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const std::string& source : d.sources) {
            out += ' ';
            out += source;
        }
    }
    return out;
}

// Replaces each occurrence of `placeholder` by its own nonce and returns the nonces made.
std::vector<std::uint64_t> replace_nonces(std::vector<std::uint8_t>& body,
                                          std::string_view placeholder) {
    std::vector<std::uint64_t> nonces;
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    // Without a placeholder the body is left untouched and is not copied.
    if (text.find(placeholder) == std::string_view::npos) return nonces;

    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    // Each match gets its own nonce, so two script placeholders give two different numbers, both
    // returned and both listed in the policy.
    for (auto at = text.find(placeholder); at != std::string_view::npos;
         at = text.find(placeholder, from)) {
        out.append(text.substr(from, at - from));
        nonces.push_back(platform::random::u64());
        out += std::to_string(nonces.back());
        from = at + placeholder.size();
    }
    out.append(text.substr(from));
    body.assign(out.begin(), out.end());
    return nonces;
}

void extend(std::vector<Directive>& directives, std::string_view name,
            const std::vector<std::uint64_t>& nonces, const std::vector<CspHash>& hashes,
            CspHash::Kind kind) {
    const bool has_hash =
        std::ranges::any_of(hashes, [kind](const CspHash& h) { return h.kind == kind; });
    // A directive with neither nonces nor hashes of this kind stays as parsed, or stays absent.
    if (nonces.empty() && !has_hash) return;

    auto it = std::ranges::find(directives, name, &Directive::name);
    if (it == directives.end()) {
        directives.push_back({.name = std::string(name), .sources = {}});
        it = std::prev(directives.end());
    }
    auto& sources = it->sources;
    if (std::ranges::find(sources, "'self'") == sources.end()) sources.emplace_back("'self'");
    for (const std::uint64_t nonce : nonces) {
        sources.push_back("'nonce-" + std::to_string(nonce) + "'");
    }
    for (const CspHash& h : hashes) {
        if (h.kind == kind) sources.push_back(h.value);
    }
}

}  // namespace

std::string apply(std::string_view policy, const std::vector<CspHash>& hashes,
                  std::vector<std::uint8_t>& body) {
    std::vector<Directive> directives = parse(policy);
    const auto script_nonces = replace_nonces(body, kScriptNoncePlaceholder);
    const auto style_nonces = replace_nonces(body, kStyleNoncePlaceholder);
    extend(directives, "script-src", script_nonces, hashes, CspHash::Kind::Script);
    extend(directives, "style-src", style_nonces, hashes, CspHash::Kind::Style);
    return serialize(directives);
}

}  // namespace framework::asset_csp
