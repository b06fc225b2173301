// The bundle-type mark: the package format this program file was built for.
// It lives in its own section of the program file (".kvops_bundle") so that a
// packaging step can rewrite it in the finished file (tools/set-bundle-type);
// it is read at run time, never folded in by the compiler.
#pragma once

#include <string>

namespace kv::updater {

// "appimage", "deb" or "rpm"; "" when the file carries no recognised mark.
std::string bundle_type();

} // namespace kv::updater
