// Opens addresses with the desktop's default handler for their scheme,
// through GIO (which asks the XDG desktop portal inside a sandbox).
#pragma once

#include "app/platform.hpp"

namespace kv::platform {

class GioOpener final : public Opener {
public:
    Result<void> open(const std::string& url) override;
};

} // namespace kv::platform
