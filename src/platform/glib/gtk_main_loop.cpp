// The GTK main loop behind the core's MainLoop interface.
#include "platform/glib/gtk_main_loop.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace kv::platform {

// The thread that constructs the loop is the one on_main_thread() answers true for; the loop runs
// on the default main context.
GtkMainLoop::GtkMainLoop()
    : m_main_thread(std::this_thread::get_id())
    , m_loop(g_main_loop_new(nullptr, FALSE))
{
}

GtkMainLoop::~GtkMainLoop() { g_main_loop_unref(m_loop); }

bool GtkMainLoop::on_main_thread() const { return std::this_thread::get_id() == m_main_thread; }

void GtkMainLoop::post(std::function<void()> task)
{
    // The idle source carries one pointer, so the task moves to the heap; the destroy notify below
    // deletes it whether the source ran or was removed unrun.
    auto* heap = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) noexcept -> gboolean {
            auto* fn = static_cast<std::function<void()>*>(data);
            // The callback is noexcept, so an exception escaping the task would call
            // std::terminate.
            try {
                (*fn)();
            } catch (...) {
                // A task must not take the main loop down with it.
            }
            // One run only: removing the source also triggers the destroy notify that frees the
            // task.
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) noexcept { delete static_cast<std::function<void()>*>(data); });
}

int GtkMainLoop::run()
{
    // g_main_loop_run marks the loop running on entry, so a quit made before it would be lost; the
    // flag lets an early exit() end run() at once.
    if (!m_exit_requested)
        g_main_loop_run(m_loop);
    return m_exit_code;
}

void GtkMainLoop::exit(int code)
{
    // Only the first exit() sets the code; a later one, such as a second signal, changes nothing.
    if (m_exit_requested)
        return;
    m_exit_requested = true;
    m_exit_code = code;
    g_main_loop_quit(m_loop);
}

Result<void> GtkMainLoop::restart(const std::string& program, const std::vector<std::string>& args)
{
    if (program.empty())
        return fail("no program to restart");
    // Only recorded here; the exec happens in after_exit_work once run() has returned.
    m_restart = Restart { program, args };
    exit(0);
    return {};
}

Result<void> GtkMainLoop::after_exit_work()
{
    if (!m_restart)
        return {};
    // argv holds the program path, then the arguments, then the null that execv requires; the
    // pointers stay valid because m_restart outlives the call.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(m_restart->program.c_str()));
    for (auto& arg : m_restart->args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // execv replaces the process image without flushing stdio buffers.
    std::fflush(nullptr);
    ::execv(m_restart->program.c_str(), argv.data());
    // execv returns only on failure, with errno saying why.
    return fail(m_restart->program + ": " + std::strerror(errno));
}

} // namespace kv::platform
