// Managed state: one shared record per type, registered once and reached by
// type for the life of the process.
#pragma once

#include "base/result.hpp"

#include <any>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace kv {

std::string demangled_type_name(const std::type_info& type);

class ManagedState {
public:
    // Registers a record of type T built from `args`; fails when T is taken.
    template<class T, class... Args>
    Result<void> manage(Args&&... args)
    {
        std::lock_guard lock(m_mutex);
        auto key = std::type_index(typeid(T));
        if (m_records.contains(key))
            return fail("state for type '" + demangled_type_name(typeid(T)) + "' is already being managed");
        m_records.emplace(key, std::make_shared<T>(std::forward<Args>(args)...));
        return {};
    }

    // The record of type T, or null. The record lives as long as this registry.
    template<class T>
    T* get()
    {
        std::lock_guard lock(m_mutex);
        auto it = m_records.find(std::type_index(typeid(T)));
        if (it == m_records.end())
            return nullptr;
        return static_cast<T*>(it->second.get());
    }

private:
    std::mutex m_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_records;
};

} // namespace kv
