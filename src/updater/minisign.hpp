// minisign signatures: decoding the public key and the signature file from
// their Base64 forms and checking a message, in memory or from a file. Both
// the legacy "Ed" form (signature over the message) and the prehashed "ED"
// form (signature over its BLAKE2b-512 digest) are accepted.
#pragma once

#include "base/result.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kv::updater {

inline constexpr std::string_view invalid_encoding_text = "Invalid encoding in minisign data";
inline constexpr std::string_view unsupported_algorithm_text
    = "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view other_key_text
    = "The signature was created with a different key than the one provided";
inline constexpr std::string_view verification_failed_text = "The signature verification failed";

struct MinisignPublicKey {
    std::array<uint8_t, 8> key_id {};
    std::array<uint8_t, 32> key {};
};

enum class SignatureAlgorithm {
    Legacy, // "Ed": Ed25519 over the message itself
    Prehashed, // "ED": Ed25519 over BLAKE2b-512 of the message
};

struct MinisignSignature {
    SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
    std::array<uint8_t, 8> key_id {};
    std::array<uint8_t, 64> signature {};
    std::string trusted_comment; // the text after "trusted comment: "
    std::array<uint8_t, 64> global_signature {};
};

// Decodes the Base64 text of a minisign public-key file (comment line and key line).
Result<MinisignPublicKey> decode_public_key(std::string_view base64_file);
// Parses the text of a public-key file.
Result<MinisignPublicKey> parse_public_key(std::string_view file);

// Decodes the Base64 text of a minisign signature file, as the update manifest carries it.
Result<MinisignSignature> decode_signature(std::string_view base64_file);
// Parses the four-line text of a signature file.
Result<MinisignSignature> parse_signature(std::string_view file);

// Checks the key id, the signature over the message and the global signature
// over the signature and the trusted comment.
Result<void> verify_message(
    const MinisignPublicKey& key, const MinisignSignature& signature, std::span<const uint8_t> message);

// The same for the contents of an open file, read from offset 0 without
// holding it in memory: prehashed signatures stream it through BLAKE2b, legacy
// ones map it (the whole message is needed at once).
Result<void> verify_fd(const MinisignPublicKey& key, const MinisignSignature& signature, int fd);
Result<void> verify_file(const MinisignPublicKey& key, const MinisignSignature& signature, const std::string& path);

} // namespace kv::updater
