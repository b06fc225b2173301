// How the web view renders: with the GPU where there is one, in software
// where there is none (the GPU path then runs on a software GL that costs the
// web process about a quarter of its memory and buys nothing), or in software
// because the user's "rendering" setting says so.
#pragma once

#include "settings/settings_store.hpp"

#include <filesystem>

namespace kv {

bool use_software_rendering(RenderingSetting setting, bool gpu_render_node);

// True when `dri` holds a render node (renderD*), the device a GPU driver
// gives unprivileged programs.
bool gpu_render_node_present(const std::filesystem::path& dri = "/dev/dri");

} // namespace kv
