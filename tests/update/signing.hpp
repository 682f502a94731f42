#pragma once

// A minisign key pair made for one test, writing the files minisign would.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

namespace update_test {

inline std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

inline std::string bytes_of(const unsigned char* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

enum class Algorithm { Pure, Prehashed };  // "Ed", "ED"

// The four lines of a .minisig file, kept apart so that a test can spoil one of them.
struct SignatureFile {
    std::string untrusted_comment = "untrusted comment: signature from a test key";
    std::string signature_line;  // base64 of algorithm, key id and signature
    std::string trusted_comment;
    std::string global_line;  // base64 of the signature over signature and trusted comment

    std::string text() const {
        return untrusted_comment + "\n" + signature_line + "\ntrusted comment: " +
               trusted_comment + "\n" + global_line + "\n";
    }
    // What an update manifest carries.
    std::string encoded() const { return base64(text()); }
};

struct SigningKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};

    static SigningKey generate() {
        if (sodium_init() < 0) std::abort();
        SigningKey key;
        crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
        randombytes_buf(key.key_id.data(), key.key_id.size());
        return key;
    }

    // The updater's "pubkey" setting: the base64 of the whole public-key file.
    std::string pubkey_setting() const {
        const std::string raw = "Ed" + bytes_of(key_id.data(), key_id.size()) +
                                bytes_of(public_key.data(), public_key.size());
        return base64("untrusted comment: minisign public key\n" + base64(raw) + "\n");
    }

    std::string sign_raw(std::string_view message) const {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size(), secret_key.data());
        return bytes_of(sig, sizeof sig);
    }

    SignatureFile sign(std::string_view data, Algorithm algorithm = Algorithm::Prehashed,
                       std::string trusted_comment = "timestamp:1700000000\tfile:release") const {
        std::string signature;
        if (algorithm == Algorithm::Prehashed) {
            unsigned char hash[crypto_generichash_BYTES_MAX];
            crypto_generichash(hash, sizeof hash,
                               reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                               nullptr, 0);
            signature = sign_raw(bytes_of(hash, sizeof hash));
        } else {
            signature = sign_raw(data);
        }
        SignatureFile file;
        file.signature_line = base64((algorithm == Algorithm::Prehashed ? "ED" : "Ed") +
                                     bytes_of(key_id.data(), key_id.size()) + signature);
        file.trusted_comment = std::move(trusted_comment);
        file.global_line = base64(sign_raw(signature + file.trusted_comment));
        return file;
    }
};

}  // namespace update_test
