// The bundle-type mark in the program file.
#include "updater/bundle_mark.hpp"

#include "build_config.hpp"

#include <cstring>
#include <string_view>

namespace kv::updater {
namespace {

// Layout, shared with tools/set-bundle-type: a 16-byte tag, then the type name
// padded with NUL bytes to 16 bytes.
constexpr size_t tag_size = 16;
constexpr size_t value_size = 16;

struct Mark {
    char bytes[tag_size + value_size];
};

constexpr Mark make_mark()
{
    Mark mark {};
    constexpr std::string_view tag = "KVOPS_BUNDLE:v1";
    std::string_view value = build::bundle_type;
    for (size_t i = 0; i < tag.size(); ++i)
        mark.bytes[i] = tag[i];
    for (size_t i = 0; i < value.size() && i < value_size - 1; ++i)
        mark.bytes[tag_size + i] = value[i];
    return mark;
}

// `volatile` keeps every read at run time, so a patched file is honoured.
[[gnu::section(".kvops_bundle"), gnu::used]] volatile const Mark bundle_mark = make_mark();

} // namespace

std::string bundle_type()
{
    char value[value_size + 1] = {};
    for (size_t i = 0; i < value_size; ++i)
        value[i] = bundle_mark.bytes[tag_size + i];
    std::string_view type(value, strnlen(value, value_size));
    if (type == "appimage" || type == "deb" || type == "rpm")
        return std::string(type);
    return {};
}

} // namespace kv::updater
