#pragma once

// Plain layout maths of the byte view: no pixels are read from widgets here,
// so every rule can be checked with fixed font metrics.

#include <QList>
#include <QStringList>

#include <utility>

namespace korvane::layout {

// Character columns that one byte takes in each display format; every
// format but ASCII carries one separating blank.
int cell_char_width(const QString &format);

// Character columns of the time stamp column.
inline constexpr int TIMESTAMP_PREFIX_CHARS = 16;

struct Metrics {
    int width = 0;         // widget width
    int height = 0;        // widget height
    int scrollbar_w = 0;   // size-hint width of the vertical scroll bar
    int char_w = 1;        // advance of one character column
    int line_h = 0;        // height of one text row
    QStringList active;    // active formats in display order
    bool show_timestamp = true;
    bool ruler_visible = false;

    int max_cell_char_width() const;
    int format_row_count() const;
    int content_width() const { return width - scrollbar_w; }
    int timestamp_prefix_px() const { return show_timestamp ? TIMESTAMP_PREFIX_CHARS * char_w : 0; }
    int bytes_per_row() const;
    int ruler_height() const { return ruler_visible ? line_h + 4 : 0; }
    int infobar_height() const { return line_h + 6; }
    int data_area_top() const { return ruler_height(); }
    int data_area_height() const { return height - data_area_top() - infobar_height(); }
    int row_height() const { return line_h * format_row_count(); }
    int visible_data_lines() const;
    int cell_px_w() const { return max_cell_char_width() * char_w; }
    // Offset of a format's text inside the common cell: narrower formats are
    // centred by their cell counts.
    int text_pad_px(const QString &format) const;
};

// Ruler columns that carry a label, with the label: the first column and
// every column whose number is a multiple of 5.
QList<std::pair<int, qint64>> ruler_labels(int bytes_per_row, int ruler_start);

// The time stamp text of a line, "[HH:MM:SS.ssss] ": elapsed seconds are
// rounded to the 0.1 ms tick first, so 59.99996 s carries into the minute.
QString line_stamp_text(double elapsed);

// Integer division that rounds toward minus infinity.
inline long long floor_div(long long a, long long b)
{
    long long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

} // namespace korvane::layout
