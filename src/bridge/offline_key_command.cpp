// desktop_offline_key: the portal's key for its offline data, created once
// and kept only in the desktop's secret store.
#include "app/app.hpp"
#include "bridge/handlers.hpp"

#include <cerrno>
#include <cstring>
#include <sodium.h>
#include <sys/random.h>

namespace kv {
namespace {

constexpr const char* key_service = "Korvane Ops";
constexpr const char* key_user = "offline-key";
// A stored text shorter than this is not a key of ours and gets replaced.
constexpr size_t minimum_key_bytes = 40;
constexpr size_t key_random_bytes = 32;

// Clears a buffer that held key material when it goes out of scope.
class WipeOnExit {
public:
    WipeOnExit(void* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;
    ~WipeOnExit() { sodium_memzero(m_data, m_size); }

private:
    void* m_data;
    size_t m_size;
};

Result<void> fill_random(unsigned char* buffer, size_t size)
{
    size_t filled = 0;
    while (filled < size) {
        ssize_t got = ::getrandom(buffer + filled, size - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(std::strerror(errno));
        }
        filled += static_cast<size_t>(got);
    }
    return {};
}

// 32 bytes from the kernel's random source as padded standard Base64.
Result<std::string> new_key()
{
    unsigned char raw[key_random_bytes];
    WipeOnExit wipe_raw(raw, sizeof raw);
    KV_TRY(fill_random(raw, sizeof raw));
    char encoded[sodium_base64_ENCODED_LEN(key_random_bytes, sodium_base64_VARIANT_ORIGINAL)];
    WipeOnExit wipe_encoded(encoded, sizeof encoded);
    sodium_bin2base64(encoded, sizeof encoded, raw, sizeof raw, sodium_base64_VARIANT_ORIGINAL);
    return std::string(encoded);
}

} // namespace

void handle_desktop_offline_key(App& app, const CommandArgs&, Responder responder)
{
    SecretStore& store = app.secrets();
    auto entry = store.open_entry(key_service, key_user, std::nullopt);
    if (!entry)
        return responder.reject(entry.error().message);

    auto stored = store.get_secret(*entry);
    if (!stored)
        return responder.reject(stored.error().message);
    if (stored->has_value()) {
        std::string& text = **stored;
        WipeOnExit wipe_stored(text.data(), text.size());
        if (text.size() >= minimum_key_bytes)
            return responder.resolve(text);
    }

    // No key yet, or a text too short to be one: a new key replaces it.
    auto key = new_key();
    if (!key)
        return responder.reject(key.error().message);
    WipeOnExit wipe_key(key->data(), key->size());
    auto saved = store.set_secret(*entry, *key);
    if (!saved)
        return responder.reject(saved.error().message);
    responder.resolve(*key);
}

} // namespace kv
