// How the web view renders.
#include "page/rendering.hpp"

#include <system_error>

namespace kv {

bool use_software_rendering(RenderingSetting setting, bool gpu_render_node)
{
    // The Software setting forces software even when a render node exists; without a render node,
    // software is used whatever the setting.
    return setting == RenderingSetting::Software || !gpu_render_node;
}

bool gpu_render_node_present(const std::filesystem::path& dri)
{
    std::error_code error;
    // If the directory cannot be opened or read, the loop ends and the result is false. The rfind
    // at position 0 tests that the name starts with "renderD".
    for (auto it = std::filesystem::directory_iterator(dri, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error)) {
        if (it->path().filename().string().rfind("renderD", 0) == 0)
            return true;
    }
    return false;
}

} // namespace kv
