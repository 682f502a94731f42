// The table the build embeds, checked against the front-end folder it was made from and
// resolved with the configured content policy.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "config/context.hpp"
#include "config/embedded_assets.hpp"
#include "framework/assets.hpp"

namespace {

namespace fs = std::filesystem;
using Directives = std::map<std::string, std::vector<std::string>>;

// The folder the embedded table is made from; every expected body and hash below is read back from
// it.
const fs::path kFrontend = ORVANTA_FRONTEND_DIR;

// Reads the whole file; a path that cannot be opened yields an empty vector rather than an error.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Every file of the folder by its key.
std::map<std::string, fs::path> frontend_files() {
    std::map<std::string, fs::path> out;
    for (const auto& entry : fs::recursive_directory_iterator(kFrontend)) {
        if (!entry.is_regular_file()) continue;
        // A key is the path relative to the folder, with forward slashes and a leading slash, so
        // dir/assets/app.js becomes /assets/app.js.
        out["/" + entry.path().lexically_relative(kFrontend).generic_string()] = entry.path();
    }
    return out;
}

// Formats a hash source for Content-Security-Policy. The 32-byte digest encodes to 44 padded
// base64 characters; adding the sha256- prefix and two quotes gives 53, the length the hash test
// expects. Returns empty if sodium cannot start.
std::string sha256_source(const std::vector<std::uint8_t>& content) {
    if (sodium_init() < 0) return {};
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, content.data(), content.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

// The hash of each script file of the folder, computed here from its bytes on disk.
std::vector<std::string> script_hashes_on_disk() {
    std::vector<std::string> out;
    for (const auto& [key, path] : frontend_files()) {
        if (key.ends_with(".js") || key.ends_with(".mjs")) {
            out.push_back(sha256_source(read_bytes(path)));
        }
    }
    // Sorted so that comparisons ignore the order in which files or hashes are listed.
    std::ranges::sort(out);
    return out;
}

// Splits on semicolons and takes each directive's first word as its name and the rest as its
// sources, skipping blank directives; a repeated name appends to the same list. For example,
// "default-src 'self'; img-src data:" gives two entries.
Directives parse_policy(const std::string& text) {
    Directives out;
    std::istringstream directives(text);
    for (std::string directive; std::getline(directives, directive, ';');) {
        std::istringstream words(directive);
        std::string name;
        if (!(words >> name)) continue;
        auto& sources = out[name];
        for (std::string source; words >> source;) sources.push_back(source);
    }
    return out;
}

const std::string& configured_policy() {
    // Read once from the app configuration at app.security.csp; at throws if any level is missing.
    static const std::string policy =
        tolvi_desktop_lib::app_config_document().at("app").at("security").at("csp");
    return policy;
}

struct Case {
    const char* request;
    const char* key;
    const char* mime;
};

// Labels each parameter in test output by its request.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.request << '"'; }

class EmbeddedResolution : public testing::TestWithParam<Case> {};

TEST_P(EmbeddedResolution, AnswersWithTheConfiguredPolicyOnHtml) {
    const Case& c = GetParam();
    const auto assets = tolvi_desktop_lib::make_embedded_asset_provider();
    const auto answer = framework::resolve_asset(*assets, c.request, configured_policy());
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->key, c.key);
    EXPECT_EQ(answer->mime, c.mime);
    // Compared with the file on disk under the answered key, so every fallback must carry
    // index.html's own bytes.
    EXPECT_EQ(answer->body, read_bytes(kFrontend / std::string_view(c.key).substr(1)));

    if (std::string_view(c.key).ends_with(".html")) {
        ASSERT_EQ(answer->headers.size(), 1u);
        EXPECT_EQ(answer->headers[0].first, "Content-Security-Policy");
        Directives header = parse_policy(answer->headers[0].second);

        // "'self'" first, then exactly one hash per script file, each that file's SHA-256.
        ASSERT_TRUE(header.contains("script-src"));
        std::vector<std::string> script_src = header["script-src"];
        ASSERT_FALSE(script_src.empty());
        EXPECT_EQ(script_src.front(), "'self'");
        script_src.erase(script_src.begin());
        std::ranges::sort(script_src);
        EXPECT_EQ(script_src, script_hashes_on_disk());

        // With script-src removed, the header must equal the configured policy directive for
        // directive. So the configured policy must hold no script-src and exactly four other
        // directives.
        header.erase("script-src");
        EXPECT_EQ(header, parse_policy(configured_policy()));
        EXPECT_EQ(header.size(), 4u);
    } else {
        EXPECT_TRUE(answer->headers.empty());
    }
}

// An empty request and / map to the entry page, as do an unknown route and a missing hashed asset.
// A trailing slash after a file name is dropped, and %6F decodes to o.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, EmbeddedResolution,
    testing::Values(Case{"", "/index.html", "text/html"}, Case{"/", "/index.html", "text/html"},
                    Case{"/cowork/session/42", "/index.html", "text/html"},
                    Case{"/assets/missing-AAAAAAAA.js", "/index.html", "text/html"},
                    Case{"/logo.png/", "/logo.png", "image/png"},
                    Case{"/log%6F.png", "/logo.png", "image/png"}));

TEST(EmbeddedAssets, EveryFileOfTheFolderResolvesToItsOwnBytes) {
    const auto assets = tolvi_desktop_lib::make_embedded_asset_provider();
    const auto files = frontend_files();
    ASSERT_FALSE(files.empty());
    // Together with each folder key resolving to itself, equal counts mean the table and the
    // folder hold the same files.
    EXPECT_EQ(assets->entries().size(), files.size());
    for (const auto& [key, path] : files) {
        const auto answer = framework::resolve_asset(*assets, key, std::nullopt);
        ASSERT_TRUE(answer.has_value()) << key;
        EXPECT_EQ(answer->key, key);
        EXPECT_EQ(answer->body, read_bytes(path)) << key;
    }
}

TEST(EmbeddedAssets, ScriptHashesAreTheTableWideHashesOfTheEntryPage) {
    const auto assets = tolvi_desktop_lib::make_embedded_asset_provider();
    std::vector<std::string> hashes;
    // Every hash for the entry page must be a 53-character script hash, and together they must
    // match the script files on disk one for one.
    for (const auto& h : assets->csp_hashes("/index.html")) {
        EXPECT_EQ(h.kind, framework::CspHash::Kind::Script);
        EXPECT_EQ(h.value.size(), 53u) << h.value;
        hashes.push_back(h.value);
    }
    std::ranges::sort(hashes);
    EXPECT_EQ(hashes, script_hashes_on_disk());
    EXPECT_FALSE(hashes.empty());
}

TEST(EmbeddedAssets, LogoIsA1254SquarePngWithAlpha) {
    const auto assets = tolvi_desktop_lib::make_embedded_asset_provider();
    const auto png = assets->get("/logo.png");
    ASSERT_TRUE(png.has_value());
    ASSERT_GE(png->size(), 26u);
    // Reads a big-endian 32-bit value, the byte order PNG headers use.
    const auto be32 = [&](std::size_t at) {
        return (std::uint32_t{(*png)[at]} << 24) | (std::uint32_t{(*png)[at + 1]} << 16) |
               (std::uint32_t{(*png)[at + 2]} << 8) | std::uint32_t{(*png)[at + 3]};
    };
    // After the 8-byte signature and the 4-byte chunk length, the IHDR type sits at 12. Width
    // follows at 16, height at 20, bit depth at 24 and colour type at 25, hence the 26-byte
    // minimum.
    EXPECT_EQ(std::string(png->begin() + 12, png->begin() + 16), "IHDR");
    EXPECT_EQ(be32(16), 1254u);
    EXPECT_EQ(be32(20), 1254u);
    EXPECT_EQ((*png)[25], 6) << "colour type RGBA";
}

}  // namespace
