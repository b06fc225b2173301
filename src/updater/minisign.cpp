// minisign signature checks with libsodium.
#include "updater/minisign.hpp"

#include <cerrno>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kv::updater {
namespace {

// The third line of a signature file must start with this prefix; the rest of that line becomes
// trusted_comment, which the global signature covers.
constexpr std::string_view trusted_comment_prefix = "trusted comment: ";
// These are two-byte tags at the start of a decoded key or signature line. legacy_algorithm signs
// the message itself, and prehashed_algorithm signs its crypto_generichash digest.
constexpr uint8_t legacy_algorithm[2] = { 'E', 'd' };
constexpr uint8_t prehashed_algorithm[2] = { 'E', 'D' };

// sodium_init returns -1 only on failure; 1 (already initialised) counts as success, so repeated
// calls are fine.
bool ensure_sodium() { return sodium_init() >= 0; }

// Decodes standard Base64, with or without padding; blanks and line breaks are skipped.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text)
{
    // Every 4 characters decode to at most 3 bytes, plus 3 for an unpadded tail; skipped blanks
    // only make the output smaller.
    std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
    for (int variant : { sodium_base64_VARIANT_ORIGINAL, sodium_base64_VARIANT_ORIGINAL_NO_PADDING }) {
        size_t length = 0;
        const char* end = nullptr;
        // The padded variant is tried first, then the unpadded one. A result counts only when the
        // whole input was consumed, so trailing characters that are not Base64 make both fail.
        if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, &end, variant) == 0
            && end == text.data() + text.size()) {
            out.resize(length);
            return out;
        }
    }
    return std::nullopt;
}

// Splits into lines, dropping a "\r" before each "\n".
std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // For example, "a\r\nb\n" yields "a" and "b". A final newline adds no empty line, but
        // empty lines in the middle are kept.
        std::string_view line = text.substr(start, end == text.npos ? text.npos : end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == text.npos)
            break;
        start = end + 1;
    }
    return lines;
}

std::string_view as_text(const std::vector<uint8_t>& bytes)
{
    return { reinterpret_cast<const char*>(bytes.data()), bytes.size() };
}

bool check_detached(const std::array<uint8_t, 64>& signature, const uint8_t* message, size_t length,
    const MinisignPublicKey& key)
{
    return crypto_sign_verify_detached(signature.data(), message, length, key.key.data()) == 0;
}

Result<void> check_global_signature(const MinisignPublicKey& key, const MinisignSignature& signature)
{
    // The global signature covers the 64 signature bytes followed directly by the trusted_comment
    // text, with nothing between them.
    std::vector<uint8_t> signed_part(signature.signature.begin(), signature.signature.end());
    signed_part.insert(signed_part.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (!check_detached(signature.global_signature, signed_part.data(), signed_part.size(), key))
        return fail(std::string(verification_failed_text));
    return {};
}

Result<void> check_key_id(const MinisignPublicKey& key, const MinisignSignature& signature)
{
    // A different key id is reported with its own text, before any signature is checked.
    if (key.key_id != signature.key_id)
        return fail(std::string(other_key_text));
    return {};
}

Result<void> check_digest(const MinisignPublicKey& key, const MinisignSignature& signature,
    const std::array<uint8_t, crypto_generichash_BYTES_MAX>& digest)
{
    // The prehashed signature is checked against the 64-byte digest, and after that the global
    // signature must verify too.
    if (!check_detached(signature.signature, digest.data(), digest.size(), key))
        return fail(std::string(verification_failed_text));
    return check_global_signature(key, signature);
}

tl::unexpected<Error> read_error(int error)
{
    return fail(std::string("failed to read the update file: ") + std::strerror(error));
}

} // namespace

Result<MinisignPublicKey> parse_public_key(std::string_view file)
{
    auto lines = split_lines(file);
    // Only the second line is decoded; the first line is never read.
    if (lines.size() < 2)
        return fail(std::string(invalid_encoding_text));
    auto decoded = base64_decode(lines[1]);
    // 42 bytes are the 2-byte algorithm tag, the 8-byte key id and the 32-byte key, at the offsets
    // the copies below use.
    if (!decoded || decoded->size() != 42)
        return fail(std::string(invalid_encoding_text));
    // A key must carry the legacy_algorithm tag, and the same key then checks signatures of either
    // kind.
    if (std::memcmp(decoded->data(), legacy_algorithm, 2) != 0)
        return fail(std::string(unsupported_algorithm_text));
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), decoded->data() + 2, 8);
    std::memcpy(key.key.data(), decoded->data() + 10, 32);
    return key;
}

Result<MinisignPublicKey> decode_public_key(std::string_view base64_file)
{
    auto file = base64_decode(base64_file);
    if (!file)
        return fail("the updater public key is not valid Base64: it must be the contents of the minisign "
                    "public-key file");
    // The argument is Base64 of the whole key file, whose second line is itself Base64, so the
    // text is decoded twice.
    return parse_public_key(as_text(*file));
}

Result<MinisignSignature> parse_signature(std::string_view file)
{
    auto lines = split_lines(file);
    if (lines.size() < 4)
        return fail(std::string(invalid_encoding_text));
    auto signature_line = base64_decode(lines[1]);
    // 74 bytes are the 2-byte tag, the 8-byte key id and the 64-byte signature; any lines after
    // the fourth are ignored.
    if (!signature_line || signature_line->size() != 74)
        return fail(std::string(invalid_encoding_text));
    if (!lines[2].starts_with(trusted_comment_prefix))
        return fail(std::string(invalid_encoding_text));
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64)
        return fail(std::string(invalid_encoding_text));

    MinisignSignature signature;
    if (std::memcmp(signature_line->data(), legacy_algorithm, 2) == 0)
        signature.algorithm = SignatureAlgorithm::Legacy;
    else if (std::memcmp(signature_line->data(), prehashed_algorithm, 2) == 0)
        signature.algorithm = SignatureAlgorithm::Prehashed;
    else
        return fail(std::string(unsupported_algorithm_text));
    std::memcpy(signature.key_id.data(), signature_line->data() + 2, 8);
    std::memcpy(signature.signature.data(), signature_line->data() + 10, 64);
    signature.trusted_comment = std::string(lines[2].substr(trusted_comment_prefix.size()));
    std::memcpy(signature.global_signature.data(), global->data(), 64);
    return signature;
}

Result<MinisignSignature> decode_signature(std::string_view base64_file)
{
    auto file = base64_decode(base64_file);
    if (!file)
        return fail("the update signature is not valid Base64: it must be the contents of the signature file (.sig) "
                    "that the packaging step produced");
    return parse_signature(as_text(*file));
}

Result<void> verify_message(
    const MinisignPublicKey& key, const MinisignSignature& signature, std::span<const uint8_t> message)
{
    if (!ensure_sodium())
        return fail("the signature library could not be initialised");
    KV_TRY(check_key_id(key, signature));
    if (signature.algorithm == SignatureAlgorithm::Prehashed) {
        std::array<uint8_t, crypto_generichash_BYTES_MAX> digest {};
        // The digest is an unkeyed crypto_generichash of crypto_generichash_BYTES_MAX bytes;
        // verify_fd builds the same digest in pieces, so both paths accept the same files.
        crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
        return check_digest(key, signature, digest);
    }
    if (!check_detached(signature.signature, message.data(), message.size(), key))
        return fail(std::string(verification_failed_text));
    return check_global_signature(key, signature);
}

Result<void> verify_fd(const MinisignPublicKey& key, const MinisignSignature& signature, int fd)
{
    if (!ensure_sodium())
        return fail("the signature library could not be initialised");
    KV_TRY(check_key_id(key, signature));
    struct stat info {};
    if (fstat(fd, &info) != 0)
        return read_error(errno);
    auto size = static_cast<size_t>(info.st_size);

    if (signature.algorithm == SignatureAlgorithm::Prehashed) {
        // Prehashed files are hashed in 1 MiB reads at growing offsets until pread returns 0, so
        // the file is never held in memory at once and st_size is not used on this path.
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
        std::vector<uint8_t> buffer(1 << 20);
        off_t offset = 0;
        while (true) {
            ssize_t got = pread(fd, buffer.data(), buffer.size(), offset);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return read_error(errno);
            if (got == 0)
                break;
            crypto_generichash_update(&state, buffer.data(), static_cast<size_t>(got));
            offset += got;
        }
        std::array<uint8_t, crypto_generichash_BYTES_MAX> digest {};
        crypto_generichash_final(&state, digest.data(), digest.size());
        return check_digest(key, signature, digest);
    }

    // mmap rejects a zero length, so an empty file is verified as an empty message.
    if (size == 0)
        return verify_message(key, signature, {});
    // A legacy signature needs the whole message in one span, so the file is mapped read-only and
    // unmapped after verification, whatever the result.
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED)
        return read_error(errno);
    madvise(mapped, size, MADV_SEQUENTIAL);
    auto result = verify_message(key, signature, { static_cast<const uint8_t*>(mapped), size });
    munmap(mapped, size);
    return result;
}

Result<void> verify_file(const MinisignPublicKey& key, const MinisignSignature& signature, const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail("failed to open " + path + ": " + std::strerror(errno));
    auto result = verify_fd(key, signature, fd);
    // The descriptor opened here is closed whether verification passed or failed.
    close(fd);
    return result;
}

} // namespace kv::updater
