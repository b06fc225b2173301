// korvane-ops:// links.
#include "app/deep_links.hpp"

namespace kv {

void setup_deep_links(App&)
{
    // Link handling arrives with the single-instance change.
}

} // namespace kv
