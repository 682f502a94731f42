#pragma once

// Checking minisign signatures: the release key is a minisign public-key file and every
// release carries the text of its .minisig file, both as standard base64.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace framework::updater::minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};  // Ed25519
};

// `encoded`: the base64 of a whole public-key file (comment line and key line).
std::expected<PublicKey, std::string> decode_public_key(std::string_view encoded);

// A .minisig file, read but not yet checked against any data.
struct Signature {
    // "ED": the signature is over the data's BLAKE2b-512 hash; "Ed": over the data itself.
    bool prehashed = true;
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// Reads the base64 of a whole .minisig file; fails unless it is made with `key`'s id.
std::expected<Signature, std::string> decode_signature(const PublicKey& key,
                                                       std::string_view encoded);

// The BLAKE2b-512 hash of data that arrives in pieces, for a prehashed signature.
class Prehash {
  public:
    Prehash();
    void update(std::span<const std::uint8_t> piece);
    std::array<std::uint8_t, 64> finish();

  private:
    crypto_generichash_state state_{};
};

// Checks a prehashed signature against the data's hash.
std::expected<void, std::string> verify_hash(const PublicKey& key, const Signature& signature,
                                             const std::array<std::uint8_t, 64>& hash);
// Checks either kind of signature against the whole data.
std::expected<void, std::string> verify_data(const PublicKey& key, const Signature& signature,
                                             std::span<const std::uint8_t> data);

// Checks `data` against `encoded_signature`, the base64 of a whole .minisig file: the key id
// must be the key's, the signature must hold over the data ("Ed") or over its BLAKE2b-512 hash
// ("ED"), and the global signature must hold over the signature and the trusted comment.
std::expected<void, std::string> verify(const PublicKey& key, std::span<const std::uint8_t> data,
                                        std::string_view encoded_signature);

// The key id as minisign prints it: sixteen upper-case hex digits, most significant first.
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

}  // namespace framework::updater::minisign
