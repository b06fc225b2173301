// libFuzzer target for the window-state reader: the input is
// .window-state.json as the disk holds it. What the reader accepts must
// survive a write and a read unchanged; and any set of entries, taken from
// the same bytes, must read back as written (extreme positions and sizes).
#include "window/window_state.hpp"
#include "fuzz_check.hpp"

#include <fuzzer/FuzzedDataProvider.h>

namespace {

using kv::fuzz::check;

kv::WindowStates entries_from(FuzzedDataProvider& data)
{
    kv::WindowStates states;
    while (data.remaining_bytes() > 0 && states.size() < 4) {
        kv::WindowStateEntry entry;
        entry.width = data.ConsumeIntegral<uint32_t>();
        entry.height = data.ConsumeIntegral<uint32_t>();
        entry.x = data.ConsumeIntegral<int32_t>();
        entry.y = data.ConsumeIntegral<int32_t>();
        entry.prev_x = data.ConsumeIntegral<int32_t>();
        entry.prev_y = data.ConsumeIntegral<int32_t>();
        entry.maximized = data.ConsumeBool();
        entry.visible = data.ConsumeBool();
        entry.decorated = data.ConsumeBool();
        entry.fullscreen = data.ConsumeBool();
        // Labels are our own window names: printable ASCII.
        std::string label = data.ConsumeRandomLengthString(16);
        for (char& c : label)
            c = static_cast<char>(' ' + static_cast<unsigned char>(c) % 95);
        states[label] = entry;
    }
    return states;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kv::WindowStates read = kv::parse_window_states(kv::fuzz::as_text(data, size));
    if (!read.empty())
        check(kv::parse_window_states(kv::serialize_window_states(read)) == read, "accepted entries survive a save");

    FuzzedDataProvider provider(data, size);
    kv::WindowStates made = entries_from(provider);
    check(kv::parse_window_states(kv::serialize_window_states(made)) == made, "written entries read back");
    return 0;
}
