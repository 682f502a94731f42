/*
 * Checks the minisign verifier and public-key decoder against keys and signatures made on the spot
 * with SigningKey. Each table row builds one input with a single part spoiled. The test then
 * asserts that verify or decode_public_key fails with an error containing the row's fragment, or
 * succeeds when the fragment is empty. One test decodes the build's configured key setting
 * independently with libsodium and checks that key_id_text renders the id exactly as the minisign
 * comment line prints it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "plugins/updater/minisign.hpp"
#include "signing.hpp"

namespace {

using framework::updater::minisign::decode_public_key;
using framework::updater::minisign::key_id_text;
using framework::updater::minisign::verify;
using update_test::Algorithm;
using update_test::SigningKey;

// Views the characters as bytes without copying, so the span is valid only while the viewed text
// lives; kPayload has static storage, so that holds here.
std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One row of the verification table: a label for failure messages, a builder that turns the test
// key into a base64 signature file, and the expected error.
struct Case {
    const char* name;
    // The signature the updater is given for kPayload, and the error it must give ("" passes).
    std::function<std::string(const SigningKey& key)> signature;
    // Matched as a substring of the verifier's message, so a row names only the distinctive part.
    const char* error;
};

constexpr std::string_view kPayload = "#!/bin/sh\necho new release\n";

TEST(Minisign, VerifiesOnlyAnUntouchedSignatureOfTheConfiguredKey) {
    const SigningKey key = SigningKey::generate();
    // The first two rows cover both minisign algorithms: Ed signs the payload itself, and ED signs
    // its BLAKE2b hash. Each later row spoils one layer: key id, key, payload, trusted comment, or
    // the outer base64.
    const Case cases[] = {
        {"good Ed", [](const SigningKey& k) { return k.sign(kPayload, Algorithm::Pure).encoded(); },
         ""},
        {"good ED",
         [](const SigningKey& k) { return k.sign(kPayload, Algorithm::Prehashed).encoded(); }, ""},
        {"wrong key id",
         [](const SigningKey& k) {
             SigningKey other = k;
             // Flipping every bit of the first id byte leaves a key that signs validly. Only the
             // id comparison can reject it, hence the wrong-key message.
             other.key_id[0] ^= 0xff;
             return other.sign(kPayload).encoded();
         },
         "not with the configured key"},
        {"another key with the same id",
         [](const SigningKey& k) {
             SigningKey other = SigningKey::generate();
             // Same id but a different secret key: the id check passes, so only the Ed25519
             // verification can catch it, which is why the expected error is the mismatch message.
             other.key_id = k.key_id;
             return other.sign(kPayload).encoded();
         },
         "does not match the downloaded file"},
        {"tampered payload",
         [](const SigningKey& k) { return k.sign("#!/bin/sh\necho evil\n").encoded(); },
         "does not match the downloaded file"},
        {"tampered trusted comment",
         [](const SigningKey& k) {
             auto file = k.sign(kPayload, Algorithm::Pure);
             // Editing the comment after signing leaves the signature line valid but breaks the
             // global signature, which covers the signature bytes plus the trusted comment.
             file.trusted_comment = "timestamp:1700000000\tfile:other";
             return file.encoded();
         },
         "trusted comment"},
        {"garbage base64", [](const SigningKey&) { return std::string("not base64 at all!"); },
         "not valid base64"},
        {"base64 of something else",
         [](const SigningKey&) { return update_test::base64("hello"); }, "not a minisign"},
    };
    // Decoded once and reused for every row; if decoding failed, no row could mean anything, hence
    // ASSERT.
    auto public_key = decode_public_key(key.pubkey_setting());
    ASSERT_TRUE(public_key.has_value()) << public_key.error();
    for (const auto& c : cases) {
        const auto result = verify(*public_key, bytes(kPayload), c.signature(key));
        // An empty expected error marks a row that must verify.
        if (std::string_view(c.error).empty()) {
            EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error();
        } else {
            // ASSERT stops the loop before result.error() is read from a success value, which
            // std::expected does not allow.
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_NE(result.error().find(c.error), std::string::npos)
                << c.name << ": " << result.error();
        }
    }
}

// The configured key was made by minisign, whose comment line names the key id.
TEST(Minisign, KeyIdReadsAsMinisignPrintsIt) {
    const std::string setting = ORVANTA_UPDATER_PUBKEY;
    auto key = decode_public_key(setting);
    ASSERT_TRUE(key.has_value()) << key.error();
    // A decoded text is never longer than its base64 form, so a buffer of the setting's size
    // suffices; length receives the real decoded size.
    std::vector<unsigned char> file(setting.size());
    std::size_t length = 0;
    // Decodes the outer base64 with libsodium directly, apart from decode_public_key, so that the
    // comment line can be searched as text.
    ASSERT_EQ(sodium_base642bin(file.data(), file.size(), setting.data(), setting.size(), nullptr,
                                &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    const std::string text(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
    std::smatch id;
    // Sixteen upper-case hex digits are the eight id bytes as minisign writes them in the
    // untrusted comment.
    ASSERT_TRUE(std::regex_search(text, id, std::regex("public key ([0-9A-F]{16})")));
    // Comparing text pins both the byte order and the letter case of key_id_text to the reference
    // tool's output.
    EXPECT_EQ(key_id_text(key->key_id), id[1].str());
}

TEST(Minisign, RejectsPublicKeysThatAreNotMinisignEd25519Keys) {
    const SigningKey key = SigningKey::generate();
    // The key line's body after its two-byte algorithm tag: the 8-byte id, then the 32-byte
    // Ed25519 public key, laid out as pubkey_setting does.
    const std::string key_material = update_test::bytes_of(key.key_id.data(), 8) +
                                     update_test::bytes_of(key.public_key.data(), 32);
    // A valid key line on its own; the third row uses it without a comment line to show that the
    // comment line is required.
    const std::string key_line = update_test::base64("Ed" + key_material);
    // Rows peel the layers back one at a time: outer base64, file shape of comment line then key
    // line, key line length (too short after decoding), then the algorithm tag.
    const std::pair<std::string, const char*> cases[] = {
        {"%%%", "not valid base64"},
        {update_test::base64("just text\n"), "not a minisign public-key file"},
        {update_test::base64(key_line + "\n"), "not a minisign public-key file"},
        {update_test::base64("untrusted comment: x\n" + update_test::base64("Ed12345") + "\n"),
         "malformed"},
        {update_test::base64("untrusted comment: x\n" + update_test::base64("XX" + key_material) +
                             "\n"),
         "not an Ed25519 key"},
    };
    for (const auto& [setting, error] : cases) {
        auto decoded = decode_public_key(setting);
        ASSERT_FALSE(decoded.has_value()) << setting;
        EXPECT_NE(decoded.error().find(error), std::string::npos) << decoded.error();
    }
}

}  // namespace
