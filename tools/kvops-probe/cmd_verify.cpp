// kvops-probe verify: checks a file against a minisign signature file the way
// the updater does; prints "ok" or the updater's failure text. Given a
// version and a bundle type, the signature must name them as well.
#include "probe.hpp"

#include "updater/minisign.hpp"
#include "updater/signed_release.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

const kv::probe::Registration registration("verify", "PUBKEY_BASE64 SIGNATURE_FILE FILE [VERSION BUNDLE]",
    [](const std::vector<std::string>& args) {
        if (args.size() != 3 && args.size() != 5) {
            std::fputs("usage: kvops-probe verify PUBKEY_BASE64 SIGNATURE_FILE FILE [VERSION BUNDLE]\n", stderr);
            return 2;
        }
        std::ifstream in(args[1], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", args[1].c_str());
            return 2;
        }
        std::stringstream signature_file;
        signature_file << in.rdbuf();
        auto key = kv::updater::decode_public_key(args[0]);
        auto signature = key ? kv::updater::parse_signature(signature_file.str())
                             : kv::Result<kv::updater::MinisignSignature>(tl::unexpected(key.error()));
        auto result = signature ? kv::updater::verify_file(*key, *signature, args[2])
                                : kv::Result<void>(tl::unexpected(signature.error()));
        // The bundle is given as the signature names it; "none" is a program without a mark.
        if (result && args.size() == 5)
            result = kv::updater::check_signed_release(
                signature->trusted_comment, args[3], args[4] == "none" ? std::string() : args[4]);
        std::puts(result ? "ok" : result.error().message.c_str());
        return result ? 0 : 1;
    });

} // namespace
