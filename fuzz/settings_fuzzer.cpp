// libFuzzer target for the settings reader (the key-value store behind
// settings.json): the input is the file as the user's disk holds it. The
// store then records the close behaviour and saves. Whatever the file held,
// the user's data must survive: the saved file keeps every member of an
// object it could read, and a file it could not read is moved aside intact.
#include "base/json_nesting.hpp"
#include "settings/kv_store.hpp"
#include "fuzz_check.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

using kv::fuzz::check;
using Json = nlohmann::ordered_json;

const std::filesystem::path& work_directory()
{
    static const std::filesystem::path directory = [] {
        // tmpfs keeps the flush of each atomic save cheap.
        std::string pattern = std::filesystem::exists("/dev/shm") ? "/dev/shm/kvops-settings-fuzz.XXXXXX"
                                                                  : "/tmp/kvops-settings-fuzz.XXXXXX";
        check(::mkdtemp(pattern.data()) != nullptr, "a work directory can be made");
        std::atexit([] { std::filesystem::remove_all(work_directory()); });
        return std::filesystem::path(pattern);
    }();
    return directory;
}

std::string read_whole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input = kv::fuzz::as_text(data, size);
    const std::filesystem::path file = work_directory() / "settings.json";
    for (const auto& entry : std::filesystem::directory_iterator(work_directory()))
        std::filesystem::remove(entry.path());
    {
        std::ofstream out(file, std::ios::binary);
        out.write(input.data(), static_cast<std::streamsize>(input.size()));
    }

    // Deeper than the store writes back counts as unreadable, like bad JSON.
    Json original = kv::json_nesting_depth(input) > kv::max_json_nesting
        ? Json(Json::value_t::discarded)
        : Json::parse(input, nullptr, /*allow_exceptions=*/false);
    {
        kv::KeyValueStore store(file);
        auto close_action = store.get("closeAction");
        if (original.is_object())
            check(close_action == (original.contains("closeAction") ? std::optional<Json>(original.at("closeAction")) : std::nullopt),
                "the store reads the file's closeAction");
        else
            check(!close_action.has_value(), "an unreadable file gives an empty store");
        store.set("closeAction", "quit");
        check(store.save().has_value(), "the store saves into a writable directory");
    }

    kv::KeyValueStore reloaded(file);
    check(reloaded.get("closeAction") == Json("quit"), "the saved value reads back");
    if (original.is_object()) {
        for (const auto& [key, value] : original.items()) {
            if (key != "closeAction")
                check(reloaded.get(key) == value, "every other member of the file is kept");
        }
        check(!std::filesystem::exists(file.string() + ".corrupt"), "a readable file is not moved aside");
    } else {
        const std::filesystem::path aside = file.string() + ".corrupt";
        check(std::filesystem::exists(aside), "an unreadable file is moved aside");
        check(read_whole(aside) == input, "the moved file keeps its bytes");
    }
    return 0;
}
