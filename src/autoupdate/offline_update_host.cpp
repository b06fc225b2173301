// An HTTP client whose every answer is an empty 204.
#include "autoupdate/offline_update_host.hpp"

namespace kv {
namespace {

class OfflineUpdateHost final : public updater::HttpClient {
public:
    Result<void> get(const updater::HttpRequest&,
        const std::function<Result<void>(const updater::HttpResponseHead&)>& on_head,
        const std::function<Result<void>(std::span<const uint8_t>)>&) override
    {
        return on_head({ 204, "No Content", std::string("0") });
    }
};

} // namespace

std::shared_ptr<updater::HttpClient> make_offline_update_host() { return std::make_shared<OfflineUpdateHost>(); }

} // namespace kv
