// Signature checks against signatures made by the real minisign tool, in both
// of its formats, and against hand-broken signature files.
#include "minisign_tool.hpp"
#include "updater/minisign.hpp"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>

namespace kv::updater {
namespace {

using test::SignMode;

// The newline and the bytes 0x01 0x02 make the signed data raw bytes rather than one text line, so
// both verify paths must treat it byte for byte.
const std::string message = "the update file\n\x01\x02 with binary bytes";

// Replaces line `index` of a signature file.
std::string with_line(const std::string& file, size_t index, const std::string& replacement)
{
    std::vector<std::string> lines;
    std::stringstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // `at` throws for an index past the last line. The rebuilt text ends every line with "\n" even
    // if the input did not, because `getline` drops the separators.
    lines.at(index) = replacement;
    std::string out;
    for (auto& line : lines)
        out += line + "\n";
    return out;
}

std::vector<std::string> lines_of(const std::string& file)
{
    std::vector<std::string> lines;
    std::stringstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The signature line re-encoded after `edit` changed its 74 bytes.
std::string edit_signature_line(const std::string& file, const std::function<void(std::string&)>& edit)
{
    std::string bytes = test::unbase64(lines_of(file).at(1));
    edit(bytes);
    return with_line(file, 1, test::base64(bytes));
}

class MinisignTest : public ::testing::Test {
protected:
    // Both keys are made once for the whole suite and shared by every test; the raw pointers are
    // deleted in `TearDownTestSuite`.
    static void SetUpTestSuite()
    {
        key = new test::MinisignKey;
        other_key = new test::MinisignKey;
    }
    static void TearDownTestSuite()
    {
        delete key;
        delete other_key;
    }

    // The check verifies the same signature twice, in memory and from a file under `dir`, and
    // expects both paths to agree on success and on the error text. It returns the in-memory
    // result.
    Result<void> check(const std::string& signature_file, const std::string& signed_message, const std::string& pubkey)
    {
        auto public_key = decode_public_key(pubkey);
        if (!public_key)
            return tl::unexpected(public_key.error());
        // `decode_signature` takes the whole signature file Base64-encoded, so the text is encoded
        // here first.
        auto signature = decode_signature(test::base64(signature_file));
        if (!signature)
            return tl::unexpected(signature.error());
        auto in_memory = verify_message(*public_key, *signature,
            { reinterpret_cast<const uint8_t*>(signed_message.data()), signed_message.size() });
        // The file path must give the same answer as the in-memory one.
        test::write_file(dir / "message", signed_message);
        auto from_file = verify_file(*public_key, *signature, dir / "message");
        EXPECT_EQ(in_memory.has_value(), from_file.has_value());
        if (!in_memory && !from_file) {
            EXPECT_EQ(in_memory.error().message, from_file.error().message);
        }
        return in_memory;
    }

    static test::MinisignKey* key;
    static test::MinisignKey* other_key;
    // Each test gets its own temporary folder, which holds the message file written by `check` and
    // the large files below.
    test::TempDir dir;
};

test::MinisignKey* MinisignTest::key = nullptr;
test::MinisignKey* MinisignTest::other_key = nullptr;

TEST_F(MinisignTest, Cases)
{
    // Every case runs in both signing modes, so both kinds of signature must accept and reject the
    // same inputs with the same texts.
    for (SignMode mode : { SignMode::Prehashed, SignMode::Legacy }) {
        const std::string mode_name = mode == SignMode::Prehashed ? "prehashed" : "legacy";
        const std::string good = key->sign_bytes(message, mode);
        const std::string by_other = other_key->sign_bytes(message, mode);
        const auto good_lines = lines_of(good);

        struct Case {
            std::string name;
            std::string signature;
            std::string message;
            std::string expected_error; // empty: valid
        };
        const Case cases[] = {
            { "valid", good, message, "" },
            { "message changed", good, message + "x", std::string(verification_failed_text) },
            { "empty message", good, "", std::string(verification_failed_text) },
            { "other key", by_other, message, std::string(other_key_text) },
            { "trusted comment changed", with_line(good, 2, "trusted comment: forged"), message,
                std::string(verification_failed_text) },
            { "global signature changed",
                with_line(good, 3, test::base64(std::string(64, 'A'))), message,
                std::string(verification_failed_text) },
            { "signature bytes changed",
                edit_signature_line(good, [](std::string& bytes) { bytes[20] ^= 1; }), message,
                std::string(verification_failed_text) },
            { "unknown algorithm", edit_signature_line(good, [](std::string& bytes) { bytes[1] = 'x'; }), message,
                std::string(unsupported_algorithm_text) },
            { "signature line too short",
                edit_signature_line(good, [](std::string& bytes) { bytes.pop_back(); }), message,
                std::string(invalid_encoding_text) },
            { "signature line not Base64", with_line(good, 1, "!!!!"), message, std::string(invalid_encoding_text) },
            { "trusted comment prefix missing", with_line(good, 2, "comment: test"), message,
                std::string(invalid_encoding_text) },
            { "global signature too short", with_line(good, 3, test::base64(std::string(63, 'A'))), message,
                std::string(invalid_encoding_text) },
            { "three lines", good_lines[0] + "\n" + good_lines[1] + "\n" + good_lines[2] + "\n", message,
                std::string(invalid_encoding_text) },
            { "CRLF line ends", good_lines[0] + "\r\n" + good_lines[1] + "\r\n" + good_lines[2] + "\r\n"
                    + good_lines[3] + "\r\n",
                message, "" },
        };
        for (const auto& c : cases) {
            // Every signature is checked against `key`; the "other key" row expects
            // `other_key_text` rather than a plain verification failure.
            auto result = check(c.signature, c.message, key->public_key_base64());
            if (c.expected_error.empty())
                EXPECT_TRUE(result.has_value()) << mode_name << " / " << c.name << ": " << result.error().message;
            else if (result)
                ADD_FAILURE() << mode_name << " / " << c.name << ": accepted";
            else
                EXPECT_EQ(result.error().message, c.expected_error) << mode_name << " / " << c.name;
        }
    }
}

// The algorithm comes from the signature bytes alone; nothing tells the decoder which mode was
// used to sign. The trusted comment "test" is the text the helper signs with.
TEST_F(MinisignTest, ModeIsTakenFromTheSignature)
{
    auto prehashed = decode_signature(test::base64(key->sign_bytes(message, SignMode::Prehashed)));
    auto legacy = decode_signature(test::base64(key->sign_bytes(message, SignMode::Legacy)));
    ASSERT_TRUE(prehashed && legacy);
    EXPECT_EQ(prehashed->algorithm, SignatureAlgorithm::Prehashed);
    EXPECT_EQ(legacy->algorithm, SignatureAlgorithm::Legacy);
    EXPECT_EQ(prehashed->trusted_comment, "test");
}

TEST_F(MinisignTest, SignatureThatIsNotBase64SaysWhatItMustBe)
{
    auto result = decode_signature("not base64 at all!");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("not valid Base64"), std::string::npos) << result.error().message;
    EXPECT_NE(result.error().message.find("signature file"), std::string::npos) << result.error().message;
}

TEST_F(MinisignTest, BrokenPublicKeys)
{
    std::string file = test::read_file(key->public_key_path());
    auto lines = lines_of(file);
    std::string key_bytes = test::unbase64(lines[1]);
    std::string other_algorithm = key_bytes;
    other_algorithm[1] = 'D';
    struct Case {
        const char* name;
        std::string base64_file;
        std::string_view expected;
    };
    const Case cases[] = {
        { "one line", test::base64(lines[0] + "\n"), invalid_encoding_text },
        { "key too short", test::base64(lines[0] + "\n" + test::base64(key_bytes.substr(0, 41)) + "\n"),
            invalid_encoding_text },
        { "key algorithm", test::base64(lines[0] + "\n" + test::base64(other_algorithm) + "\n"),
            unsupported_algorithm_text },
    };
    for (const auto& c : cases) {
        auto result = decode_public_key(c.base64_file);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message, c.expected) << c.name;
    }
    // The unedited file must decode, so each failure above comes from its edit alone.
    EXPECT_TRUE(decode_public_key(test::base64(file))) << "the real key";
}

TEST_F(MinisignTest, LargeFileStreamsThroughBothModes)
{
    // Larger than the read buffer so that the streamed digest spans several reads.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    // The size is 3 MiB plus 17 bytes, so the data does not end on a whole-MiB boundary. The
    // formula fills it with varying bytes, so a flipped byte shows up in the digest.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 131 % 251);
    test::write_file(dir / "big", big);
    auto public_key = decode_public_key(key->public_key_base64());
    ASSERT_TRUE(public_key);
    for (SignMode mode : { SignMode::Prehashed, SignMode::Legacy }) {
        auto signature = decode_signature(test::base64(key->sign_file(dir / "big", mode)));
        ASSERT_TRUE(signature);
        auto result = verify_file(*public_key, *signature, dir / "big");
        EXPECT_TRUE(result) << (mode == SignMode::Legacy ? "legacy: " : "prehashed: ")
                            << (result ? "" : result.error().message);
        // One bit in the middle is flipped for the changed copy and then flipped back, so the next
        // mode signs the original data again.
        big[big.size() / 2] ^= 1;
        test::write_file(dir / "big.changed", big);
        big[big.size() / 2] ^= 1;
        EXPECT_FALSE(verify_file(*public_key, *signature, dir / "big.changed"));
    }
}

} // namespace
} // namespace kv::updater
