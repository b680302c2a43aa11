#pragma once

// Display width of code points for the VT100 screen, from libutf8proc's
// character-width and category properties, looked up in a two-stage table
// built once on first use (no library call per character).

#include <QtGlobal>

namespace korvane {

enum class CharWidth : quint8 {
    Zero = 0,      // no width and not a combining mark: dropped
    Narrow = 1,
    Wide = 2,      // East Asian wide and full-width
    Combining = 3, // joins the cell before it
};

CharWidth char_width(char32_t cp);

} // namespace korvane
