// The sequence-file reader on any bytes: it never fails, and what it read
// survives the writer and a second reading unchanged once normalised.
#include "core/errors.h"
#include "core/sequence.h"
#include "fuzz/file_input.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const korvane::SequenceFile first = korvane::load_sequences(fuzz::write_input(data, size));
    const QString out = fuzz::scratch_path("saved.seq");
    try {
        korvane::save_sequences(first, out);
    } catch (const korvane::ValueError &) {
        return 0;
    }
    const korvane::SequenceFile second = korvane::load_sequences(out);
    korvane::save_sequences(second, out);
    if (korvane::load_sequences(out).items != second.items)
        std::abort();
    return 0;
}
