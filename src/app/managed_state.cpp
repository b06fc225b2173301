// Readable type names for the duplicate-registration error.
#include "app/managed_state.hpp"

#include <cstdlib>
#include <cxxabi.h>

namespace kv {

std::string demangled_type_name(const std::type_info& type)
{
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    if (status != 0 || !name)
        return type.name();
    std::string result(name);
    std::free(name);
    return result;
}

} // namespace kv
