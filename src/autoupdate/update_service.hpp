// The update engine as a platform service: installed last at start, it makes
// the engine (with the platform's HTTP client) reachable through the app's
// state and stops the updater's background work at exit.
#pragma once

#include "app/app.hpp"
#include "app/policy.hpp"
#include "updater/http_client.hpp"

#include <memory>

namespace kv {

class UpdateService final : public Service {
public:
    UpdateService(std::shared_ptr<updater::HttpClient> http, Policy policy = {})
        : m_http(std::move(http))
        , m_policy(std::move(policy))
    {
    }
    // Registers updater::UpdateEngine (built-in settings, the policy's
    // manifest address) and Workers.
    Result<ServiceStart> start(App& app) override;
    // Stops the schedule and any running check, and waits for them.
    void exit_work(App& app) override;

private:
    std::shared_ptr<updater::HttpClient> m_http;
    Policy m_policy;
};

} // namespace kv
