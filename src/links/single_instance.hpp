// One running copy per desktop session: the first start claims a name on the
// session bus and answers later starts; a later start hands its arguments to
// the first and ends.
#pragma once

#include "app/app.hpp"

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The identifier followed by ".SingleInstance".
std::string single_instance_bus_name(std::string_view identifier);
// "/" and the bus name with "." as "/" and "-" as "_".
std::string single_instance_object_path(std::string_view bus_name);

enum class HandOver { Handed, NoRunningCopy };

// The fast path of a later start, before the toolkit or the web engine is
// set up: hands the arguments to a running copy. NoRunningCopy when nobody
// owns the name or there is no session bus (the start goes on and claims the
// name itself); a failed call to a running copy is an error, as in the
// service, never a second attempt (a link must not be handed over twice).
// An automation run never hands over.
Result<HandOver> hand_over_to_running_copy(InstanceBus& bus, const std::vector<std::string>& args);

class SingleInstanceService final : public Service {
public:
    // Runs in the first copy, on the bus thread, for every later start.
    using SecondStartCallback
        = std::function<void(App& app, const std::vector<std::string>& argv, const std::string& cwd)>;

    explicit SingleInstanceService(SecondStartCallback callback);

    // First copy: Continue, serving the name. Later copy: forwards the
    // arguments and ends the start, or fails when the call fails. Without a
    // session bus (or on any other claim failure) the program runs on alone.
    Result<ServiceStart> start(App& app) override;
    // Gives the name up, so that a restart claims it again.
    void exit_work(App& app) override;

    bool serving() const { return m_serving; }

private:
    SecondStartCallback m_callback;
    std::atomic<bool> m_serving = false;
};

} // namespace kv
