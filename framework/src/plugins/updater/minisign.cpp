/*
 * Parses minisign public-key and signature files, each given as the base64 of the whole file, and
 * checks their Ed25519 signatures with libsodium. Decoding removes the outer base64, splits the
 * text into lines, base64-decodes the key or signature line and cuts it into a two-byte algorithm
 * tag, an eight-byte key id and the key or signature bytes. A decoded Signature is checked in one
 * of two ways: verify_hash checks it against a BLAKE2b-512 hash that Prehash builds piece by
 * piece, and verify_data checks it against the whole data. Both go through check, which tests the
 * data signature and then the global signature. decode_signature and the Prehash constructor call
 * sodium_ready before their libsodium work.
 */
#include "plugins/updater/minisign.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace framework::updater::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// A decoded key line or signature line starts with the algorithm tag and then the key id, so a
// signature line is 2 + 8 + 64 = 74 bytes and a key line is 2 + 8 + 32 = 42 bytes.
constexpr std::size_t kAlgorithmSize = 2;
constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kSignatureSize = crypto_sign_BYTES;
// crypto_generichash_BYTES_MAX is 64, the size of the array that Prehash::finish returns.
constexpr std::size_t kPrehashSize = crypto_generichash_BYTES_MAX;  // BLAKE2b-512

// The key bytes are copied by PublicKey::key's own size, so this ties that size to what
// crypto_sign_verify_detached reads.
static_assert(sizeof(PublicKey::key) == crypto_sign_PUBLICKEYBYTES);

// The function-local static runs sodium_init once per process. sodium_init returns 1 when
// libsodium is already initialised, hence the >= 0 test, and a failure is remembered for every
// later call.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Strict standard base64 with padding, as minisign writes it.
std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
    // Every four characters decode to at most three bytes, and the extra three cover a partial
    // group: ten characters give a 9-byte buffer. The real length comes back in `length`.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // No characters are ignored, and `end` must reach the end of the text, so anything left
    // unparsed, such as a trailing newline, is refused. Empty text decodes to an empty vector.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

// The file's lines without their line ends; a file written on Windows ends them with "\r\n".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    // A final newline adds no empty line, but blank lines inside the text are kept: "a\nb\n" gives
    // two lines and "a\n\nb" gives three, so an extra blank line fails the callers' line-count
    // checks.
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    }
    return lines;
}

// The view aliases the vector's bytes and is valid only while that vector lives; in the decoders
// `file` outlives `lines`.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool ed25519_holds(const std::uint8_t* signature, std::span<const std::uint8_t> message,
                   const PublicKey& key) {
    // True only when libsodium reports 0. `signature` must point at 64 bytes.
    return crypto_sign_verify_detached(signature, message.data(), message.size(), key.key.data()) ==
           0;
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // minisign reads the eight bytes as a little-endian number.
    for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
        out.push_back(kHex[*it >> 4]);
        out.push_back(kHex[*it & 0x0f]);
    }
    return out;
}

std::expected<PublicKey, std::string> decode_public_key(std::string_view encoded) {
    const auto file = from_base64(encoded);
    if (!file) return std::unexpected("the public key is not valid base64");
    const auto lines = lines_of(as_text(*file));
    // Exactly two lines are accepted: the untrusted comment and the key line. Only the first
    // line's prefix is tested.
    if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
        return std::unexpected("the public key is not a minisign public-key file");
    const auto raw = from_base64(lines[1]);
    if (!raw || raw->size() != kAlgorithmSize + kKeyIdSize + crypto_sign_PUBLICKEYBYTES)
        return std::unexpected("the public key line is malformed");
    // Only "Ed" is accepted for a key; the prehashed tag exists only on signatures.
    if (as_text(*raw).substr(0, kAlgorithmSize) != "Ed")
        return std::unexpected("the public key is not an Ed25519 key");
    PublicKey key;
    std::copy_n(raw->begin() + kAlgorithmSize, kKeyIdSize, key.key_id.begin());
    std::copy_n(raw->begin() + kAlgorithmSize + kKeyIdSize, key.key.size(), key.key.begin());
    return key;
}

std::expected<Signature, std::string> decode_signature(const PublicKey& key,
                                                       std::string_view encoded) {
    if (!sodium_ready()) return std::unexpected("the signature library could not be initialised");
    const auto file = from_base64(encoded);
    if (!file) return std::unexpected("the signature is not valid base64");
    const auto lines = lines_of(as_text(*file));
    // The four lines are the untrusted comment, the signature line, the trusted comment and the
    // global signature.
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
        !lines[2].starts_with(kTrustedPrefix))
        return std::unexpected("the signature is not a minisign signature file");
    const auto signature = from_base64(lines[1]);
    const auto global = from_base64(lines[3]);
    if (!signature || signature->size() != kAlgorithmSize + kKeyIdSize + kSignatureSize ||
        !global || global->size() != kSignatureSize)
        return std::unexpected("the signature file is malformed");

    const std::string_view algorithm = as_text(*signature).substr(0, kAlgorithmSize);
    // "Ed" means the signature is over the data itself and "ED" over its hash; any other tag is
    // refused.
    if (algorithm != "Ed" && algorithm != "ED")
        return std::unexpected("unsupported signature algorithm \"" + std::string(algorithm) +
                               "\"");
    std::array<std::uint8_t, kKeyIdSize> key_id{};
    std::copy_n(signature->begin() + kAlgorithmSize, kKeyIdSize, key_id.begin());
    // A signature made with another key is refused here, before any data is read, and the message
    // prints both ids the way minisign does.
    if (key_id != key.key_id)
        return std::unexpected("the release is signed with key " + key_id_text(key_id) +
                               ", not with the configured key " + key_id_text(key.key_id));

    Signature out;
    out.prehashed = algorithm == "ED";
    std::copy_n(signature->begin() + kAlgorithmSize + kKeyIdSize, kSignatureSize,
                out.signature.begin());
    // The comment is stored without its prefix, because those exact bytes are what the global
    // signature covers.
    out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    std::copy_n(global->begin(), kSignatureSize, out.global_signature.begin());
    return out;
}

Prehash::Prehash() {
    (void)sodium_ready();
    // No key, and the full 64-byte output. A failed sodium_ready is not reported here.
    crypto_generichash_init(&state_, nullptr, 0, kPrehashSize);
}

void Prehash::update(std::span<const std::uint8_t> piece) {
    crypto_generichash_update(&state_, piece.data(), piece.size());
}

std::array<std::uint8_t, 64> Prehash::finish() {
    std::array<std::uint8_t, kPrehashSize> hash{};
    // crypto_generichash_final closes the state, so each Prehash yields one hash.
    crypto_generichash_final(&state_, hash.data(), hash.size());
    return hash;
}

namespace {

// The signature over `message` (the data or its hash), then the trusted comment's.
std::expected<void, std::string> check(const PublicKey& key, const Signature& signature,
                                       std::span<const std::uint8_t> message) {
    // The data signature is tested first, so a wrong file is reported as such and not as a bad
    // comment.
    if (!ed25519_holds(signature.signature.data(), message, key))
        return std::unexpected("the signature does not match the downloaded file");
    // The trusted comment is bound to the signature by a second one over both.
    std::vector<std::uint8_t> signed_comment(signature.signature.begin(),
                                             signature.signature.end());
    // The message is the 64 signature bytes followed by the comment's bytes: a 12-character
    // comment gives a 76-byte message.
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                          signature.trusted_comment.end());
    if (!ed25519_holds(signature.global_signature.data(), signed_comment, key))
        return std::unexpected("the signature of the trusted comment is invalid");
    return {};
}

}  // namespace

std::expected<void, std::string> verify_hash(const PublicKey& key, const Signature& signature,
                                             const std::array<std::uint8_t, 64>& hash) {
    // An "Ed" signature covers the data itself, so a hash can never satisfy it.
    if (!signature.prehashed)
        return std::unexpected("the signature is over the whole file, not over its hash");
    return check(key, signature, hash);
}

std::expected<void, std::string> verify_data(const PublicKey& key, const Signature& signature,
                                             std::span<const std::uint8_t> data) {
    // For "ED" the data is hashed here in one piece, which gives the same hash as feeding the same
    // bytes to Prehash chunk by chunk.
    if (!signature.prehashed) return check(key, signature, data);
    Prehash hash;
    hash.update(data);
    return check(key, signature, hash.finish());
}

std::expected<void, std::string> verify(const PublicKey& key, std::span<const std::uint8_t> data,
                                        std::string_view encoded_signature) {
    // Decoding checks the format and the key id; verify_data then checks both signatures.
    auto signature = decode_signature(key, encoded_signature);
    if (!signature) return std::unexpected(signature.error());
    return verify_data(key, *signature, data);
}

}  // namespace framework::updater::minisign
