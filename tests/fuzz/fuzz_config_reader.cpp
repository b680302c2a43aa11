// The configuration reader on any bytes: it never fails, the checked reader
// either refuses or agrees with it, and what it read survives the writer and
// a second reading unchanged once normalised.
#include "core/config.h"
#include "core/errors.h"
#include "fuzz/file_input.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString in = fuzz::write_input(data, size);
    const korvane::ZiltaConfig first = korvane::load_config(in);
    // The checked reader refuses with a reason or reads the same record.
    try {
        if (!(korvane::load_config_checked(in) == first))
            std::abort();
    } catch (const korvane::ValueError &) {
    }
    const QString out = fuzz::scratch_path("saved.cfg");
    try {
        korvane::save_config(first, out);
    } catch (const korvane::ValueError &) {
        return 0; // a text the file format cannot carry is refused, as it should be
    }
    const korvane::ZiltaConfig second = korvane::load_config(out);
    korvane::save_config(second, out);
    if (!(korvane::load_config(out) == second))
        std::abort();
    return 0;
}
