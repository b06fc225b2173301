// libFuzzer target for minisign public-key and signature parsing: the key is
// built in, but the signature comes from the update manifest. The input is
// tried as each of the four forms (file text and Base64 of it); when it holds
// a NUL byte, the part before it is taken as the key and the part after as
// the signature, and a message is checked against them. A forged signature
// must never verify, so only the call's safety is checked there.
#include "fuzz_check.hpp"
#include "updater/minisign.hpp"

#include <string>

namespace {

using kv::fuzz::check;

void check_signature_fields(const kv::updater::MinisignSignature& signature)
{
    check(signature.trusted_comment.find('\n') == std::string::npos, "the trusted comment is one line");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input = kv::fuzz::as_text(data, size);
    (void)kv::updater::parse_public_key(input);
    (void)kv::updater::decode_public_key(input);
    if (auto signature = kv::updater::parse_signature(input))
        check_signature_fields(*signature);
    if (auto signature = kv::updater::decode_signature(input))
        check_signature_fields(*signature);

    size_t split = input.find('\0');
    if (split == std::string_view::npos)
        return 0;
    auto key = kv::updater::parse_public_key(input.substr(0, split));
    auto signature = kv::updater::parse_signature(input.substr(split + 1));
    if (key && signature) {
        static constexpr uint8_t message[] = { 'u', 'p', 'd', 'a', 't', 'e' };
        (void)kv::updater::verify_message(*key, *signature, message);
        (void)kv::updater::verify_message(*key, *signature, {});
    }
    return 0;
}
