// The single-instance bus object on the D-Bus session bus, with GDBus: a
// private connection whose calls are answered on a thread of its own.
#pragma once

#include "app/platform.hpp"
#include "platform/links/activation_token.hpp"

#include <atomic>
#include <gio/gio.h>
#include <thread>
#include <vector>

namespace kv::platform {

class GdbusInstanceBus final : public InstanceBus {
public:
    // `tokens` receives the activation token of a later start; `own_token`
    // is this start's, handed on when this start is the later one.
    GdbusInstanceBus(ActivationTokens& tokens, std::string own_token)
        : m_tokens(tokens)
        , m_own_token(std::move(own_token))
    {
    }
    GdbusInstanceBus(const GdbusInstanceBus&) = delete;
    GdbusInstanceBus& operator=(const GdbusInstanceBus&) = delete;
    ~GdbusInstanceBus() override;

    Result<ClaimOutcome> claim(const std::string& name, const std::string& path, CallHandler on_call) override;
    Result<ForwardOutcome> forward(const std::string& name, const std::string& path,
        const std::vector<std::string>& argv, const std::string& cwd) override;
    void release() override;

private:
    static void on_method_call(GDBusConnection* connection, const gchar* sender, const gchar* object_path,
        const gchar* interface_name, const gchar* method_name, GVariant* parameters,
        GDBusMethodInvocation* invocation, gpointer user_data) noexcept;
    struct PendingCall {
        GdbusInstanceBus* bus;
        GDBusMethodInvocation* invocation; // answered exactly once
    };
    static void on_caller_user(GObject* source, GAsyncResult* result, gpointer data) noexcept;
    // Runs the call of a caller of this user and answers it.
    void deliver(GDBusMethodInvocation* invocation);
    void close_connection();

    ActivationTokens& m_tokens;
    std::string m_own_token;
    CallHandler m_on_call;
    std::string m_name;
    GDBusConnection* m_connection = nullptr;
    std::vector<guint> m_registrations; // one per interface of the object
    GMainContext* m_context = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stopping = false;
};

} // namespace kv::platform
