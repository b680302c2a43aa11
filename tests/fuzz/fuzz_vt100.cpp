// Device output into the VT100 emulator: random bytes in random chunks (each
// taken in pieces of a small budget of work), with resizes and resets between
// them. After every feed the screen must be
// consistent (cursor inside 0..cols x 0..rows-1, every row and cell readable,
// no orphan right half, display succeeds, scroll-back within capacity), a
// second emulator fed the same bytes in one piece per stretch must show the
// same screen (chunking never changes the result), and so must a screen that
// takes each character on its own (the runs of text and erase fills are
// exact).
#include "core/vt100_emu.h"
#include "core/vt100_one_at_a_time.h"
#include "core/vt100_parser.h"
#include "core/vt100_screen.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr qint64 HISTORY = 40;

void check(korvane::VT100Emulator &emu)
{
    const int cols = emu.cols();
    const int rows = emu.rows();
    if (cols < 1 || rows < 1)
        std::abort();
    const QPoint cursor = emu.cursor();
    if (cursor.x() < 0 || cursor.x() > cols || cursor.y() < 0 || cursor.y() >= rows)
        std::abort();
    if (emu.display().size() != rows)
        std::abort();
    const korvane::ScreenBuffer buffer = emu.buffer();
    for (int y = 0; y < rows; ++y) {
        const korvane::ScreenLine &line = buffer[y];
        if (line.span() > cols)
            std::abort();
        for (int x = 0; x < line.span(); ++x) {
            // A right half always follows its double-width character.
            if (line.raw(x).is_tail() && (x == 0 || !line.raw(x - 1).written || !line.raw(x - 1).wide)) {
                std::fprintf(stderr, "lone right half at %d,%d\n", x, y);
                std::abort();
            }
        }
    }
    // The cursor's row read as the view reads it.
    for (int x = 0; x < cols; ++x)
        (void)buffer[cursor.y()][x];
    if (emu.history_top().size() > HISTORY || emu.history_bottom().size() > HISTORY)
        std::abort();
    if (!emu.history_top().empty())
        (void)emu.history_top()[emu.history_top().size() - 1][0];
}

void same(korvane::VT100Emulator &a, korvane::VT100Emulator &b)
{
    if (a.display() != b.display() || a.cursor() != b.cursor()
        || a.history_top().size() != b.history_top().size()
        || a.history_bottom().size() != b.history_bottom().size())
        std::abort();
    for (int y = 0; y < a.rows(); ++y)
        for (int x = 0; x < a.cols(); ++x)
            if (a.buffer()[y][x] != b.buffer()[y][x])
                std::abort();
}

void same(korvane::VT100Emulator &a, const korvane::Screen &b)
{
    if (a.display() != b.display() || a.cursor() != QPoint(b.cursor_x(), b.cursor_y())
        || a.history_top().size() != b.history_top().size()
        || a.history_bottom().size() != b.history_bottom().size())
        std::abort();
    for (int y = 0; y < a.rows(); ++y)
        for (int x = 0; x < a.cols(); ++x)
            if (a.buffer()[y][x] != b.line(y)[x])
                std::abort();
}

// A screen fed one character at a time, reset as the emulator resets.
struct Reference {
    korvane::Screen screen{20, 6, HISTORY};
    korvane::test::OneAtATime listener{screen};
    std::unique_ptr<korvane::VT100Parser> parser = std::make_unique<korvane::VT100Parser>(listener);

    void reset()
    {
        screen.reset();
        parser = std::make_unique<korvane::VT100Parser>(listener);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    korvane::VT100Emulator chunked(20, 6, HISTORY);
    korvane::VT100Emulator whole(20, 6, HISTORY);
    Reference reference;
    QByteArray pending;
    auto flush = [&] {
        whole.feed(pending);
        reference.parser->feed(pending);
        pending.clear();
        check(whole);
        same(chunked, whole);
        same(whole, reference.screen);
    };

    size_t i = 0;
    while (i < size) {
        const uint8_t op = data[i++];
        if (op < 6 && i + 2 <= size) {
            flush();
            const qint64 cols = 1 + data[i] % 140;
            const qint64 rows = 1 + data[i + 1] % 50;
            i += 2;
            chunked.resize(cols, rows);
            whole.resize(cols, rows);
            reference.screen.resize(cols, rows);
        } else if (op == 6) {
            flush();
            chunked.reset();
            whole.reset();
            reference.reset();
        } else {
            const size_t length = std::min<size_t>(op, size - i);
            const QByteArray chunk(reinterpret_cast<const char *>(data + i), qsizetype(length));
            i += length;
            // Taken in pieces of a small budget of cells, as the pane does
            // under a flood.
            for (qsizetype at = 0; at < chunk.size();) {
                const qsizetype used = chunked.feed_some(QByteArrayView(chunk).sliced(at), 1 + op % 97);
                if (used <= 0)
                    std::abort();
                at += used;
            }
            pending.append(chunk);
        }
        check(chunked);
        (void)chunked.dirty();
    }
    flush();
    return 0;
}
