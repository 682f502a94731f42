// The reader of the update's public key and of its .minisig signature. The first byte of an
// input picks what the rest is: a public-key file or a signature file, as its text (base64
// encoded here, so the fuzzer reaches the parser behind the encoding) or as the base64 itself.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "plugins/updater/minisign.hpp"

namespace {

namespace minisign = framework::updater::minisign;

// The data the signatures of the seed corpus were made over, with the key made from a zero
// seed and the key id "fuzz-key".
constexpr std::string_view kSignedData = "orvanta fuzz data\n";

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

minisign::PublicKey fuzz_key() {
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
    minisign::PublicKey key;
    crypto_sign_seed_keypair(key.key.data(), secret.data(), seed.data());
    const std::string_view id = "fuzz-key";
    for (std::size_t i = 0; i < key.key_id.size(); ++i)
        key.key_id[i] = static_cast<std::uint8_t>(id[i]);
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (sodium_init() < 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const minisign::PublicKey key = fuzz_key();
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::span<const std::uint8_t> signed_data(
        reinterpret_cast<const std::uint8_t*>(kSignedData.data()), kSignedData.size());
    switch (data[0] % 4) {
        case 0: (void)minisign::decode_public_key(rest); break;
        case 1: {
            const auto decoded = minisign::decode_public_key(base64(rest));
            if (decoded) (void)minisign::key_id_text(decoded->key_id);
            break;
        }
        case 2: (void)minisign::verify(key, signed_data, rest); break;
        case 3: (void)minisign::verify(key, signed_data, base64(rest)); break;
    }
    return 0;
}
