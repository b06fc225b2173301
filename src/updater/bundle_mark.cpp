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

std::optional<std::string> own_appimage(std::string_view bundle_type, std::string_view executable,
    std::optional<std::string_view> appimage, std::optional<std::string_view> appdir)
{
    if (bundle_type != "appimage" || !appimage || !appimage->starts_with('/') || !appdir || !appdir->starts_with('/'))
        return std::nullopt;
    std::string_view dir = *appdir;
    while (dir.size() > 1 && dir.ends_with('/'))
        dir.remove_suffix(1);
    if (dir == "/" || !executable.starts_with(dir) || executable.size() <= dir.size() + 1
        || executable[dir.size()] != '/')
        return std::nullopt;
    return std::string(*appimage);
}

} // namespace kv::updater
