#pragma once

// Which line of the emulator a visible row of the terminal pane shows; the
// one mapping that painting and copying share.

#include "core/vt100_emu.h"

namespace korvane::detail {

// The line behind one visible row, or none.
struct RowSource {
    const ScreenLine *line = nullptr;
    bool history = false; // a scroll-back line: missing cells stay unpainted
};

// With offset k > 0 the top row shows history line n - k and the rows below
// run on through the history into the screen rows.
inline RowSource row_source(const VT100Emulator &emu, qint64 offset, qint64 vis_row)
{
    if (offset <= 0)
        return vis_row >= 0 && vis_row < emu.rows() ? RowSource{&emu.buffer()[vis_row], false}
                                                    : RowSource{};
    const ScrollBack &history = emu.history_top();
    const qint64 abs = history.size() - offset + vis_row;
    if (abs >= 0 && abs < history.size())
        return {&history[abs], true};
    const qint64 screen_row = abs - history.size();
    if (screen_row >= 0 && screen_row < emu.rows())
        return {&emu.buffer()[screen_row], false};
    return {};
}

} // namespace korvane::detail
