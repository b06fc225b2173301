// RAII for GLib objects and sources: owned references and signal/source
// guards that undo themselves.
#pragma once

#include <glib-object.h>
#include <utility>

namespace kv::platform {

// An owned reference to a GObject. No implicit conversion to T*.
template<class T>
class GRef {
public:
    GRef() = default;
    // Takes ownership of a full reference; sinks a floating one.
    static GRef adopt(T* object)
    {
        GRef ref;
        if (object && g_object_is_floating(object))
            g_object_ref_sink(object);
        ref.m_object = object;
        return ref;
    }
    // Adds a reference of our own.
    static GRef retain(T* object)
    {
        GRef ref;
        ref.m_object = object ? static_cast<T*>(g_object_ref(object)) : nullptr;
        return ref;
    }
    GRef(const GRef& other)
        : m_object(other.m_object ? static_cast<T*>(g_object_ref(other.m_object)) : nullptr)
    {
    }
    GRef(GRef&& other) noexcept
        : m_object(std::exchange(other.m_object, nullptr))
    {
    }
    GRef& operator=(GRef other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~GRef()
    {
        if (m_object)
            g_object_unref(m_object);
    }
    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

// Disconnects a signal handler when it goes out of scope.
class SignalGuard {
public:
    SignalGuard() = default;
    SignalGuard(gpointer instance, gulong id)
        : m_instance(instance)
        , m_id(id)
    {
    }
    SignalGuard(SignalGuard&& other) noexcept
        : m_instance(std::exchange(other.m_instance, nullptr))
        , m_id(std::exchange(other.m_id, 0))
    {
    }
    SignalGuard& operator=(SignalGuard&& other) noexcept
    {
        reset();
        m_instance = std::exchange(other.m_instance, nullptr);
        m_id = std::exchange(other.m_id, 0);
        return *this;
    }
    ~SignalGuard() { reset(); }
    void reset()
    {
        if (m_instance && m_id && g_signal_handler_is_connected(m_instance, m_id))
            g_signal_handler_disconnect(m_instance, m_id);
        m_instance = nullptr;
        m_id = 0;
    }

private:
    gpointer m_instance = nullptr;
    gulong m_id = 0;
};

// Removes a main-loop source when it goes out of scope.
class SourceGuard {
public:
    SourceGuard() = default;
    explicit SourceGuard(guint id)
        : m_id(id)
    {
    }
    SourceGuard(SourceGuard&& other) noexcept
        : m_id(std::exchange(other.m_id, 0))
    {
    }
    SourceGuard& operator=(SourceGuard&& other) noexcept
    {
        reset();
        m_id = std::exchange(other.m_id, 0);
        return *this;
    }
    ~SourceGuard() { reset(); }
    void reset()
    {
        if (m_id)
            g_source_remove(m_id);
        m_id = 0;
    }
    // The source ended by itself (its callback returned G_SOURCE_REMOVE).
    void release() { m_id = 0; }
    // A source is attached and has not ended.
    explicit operator bool() const { return m_id != 0; }

private:
    guint m_id = 0;
};

// Frees a g_malloc'ed string.
struct GCharsDeleter {
    void operator()(char* p) const { g_free(p); }
};

} // namespace kv::platform
