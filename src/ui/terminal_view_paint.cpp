// Painting of the terminal pane. Only the rows in the exposed area, and one
// on each side, are walked. Each row is painted in three passes: backgrounds
// (one fill per run of one colour), glyphs (one glyph run per colour, placed
// at exact cell positions), underlines; so a wide glyph is never cut by the
// background of the cell after it. Colours are resolved once per run of
// equal attributes.

#include "ui/terminal_view.h"

#include "core/vt100_emu.h"
#include "ui/terminal_colors.h"
#include "ui/terminal_glyphs.h"
#include "ui/terminal_view_p.h"

#include <QElapsedTimer>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <span>
#include <vector>

namespace korvane {

namespace {

// One cell ready to paint.
struct CellPaint {
    QRgb fg = 0;
    QRgb bg = 0;
    bool shown = false; // false: a missing history cell, left to the widget fill
    bool underline = false;
    std::span<const detail::Glyph> glyphs;
};

// The attributes that decide a cell's two colours (within one line: slots
// are the line's own).
struct ColorKey {
    CellColor fg;
    CellColor bg;
    bool bold = false;
    bool reverse = false;
    bool operator==(const ColorKey &) const = default;
};

QRgb resolve(TermColor color, QRgb fallback)
{
    switch (color.kind()) {
    case TermColor::Kind::Named:
        return detail::ANSI_NAMES[color.payload() & 15].color.rgb();
    case TermColor::Kind::Rgb:
        return 0xff000000u | color.payload();
    case TermColor::Kind::Default:
    case TermColor::Kind::Wide: // a component above 255: not a colour
        break;
    }
    return fallback;
}

} // namespace

struct TerminalView::PaintContext {
    int cols = 0;
    int rows = 0;
    int first_col = 0; // the exposed columns, first_col .. end_col - 1
    int end_col = 0;
    Pos lo;
    Pos hi;
    std::vector<CellPaint> cells;
    int new_texts_left = NEW_TEXTS_PER_PAINT;
    QElapsedTimer new_texts_clock; // from the paint's first new text
    bool texts_held_back = false;  // cells left blank until a later paint
};

void TerminalView::paintEvent(QPaintEvent *event)
{
    QElapsedTimer clock;
    clock.start();
    QPainter p(this);
    p.setFont(_font);
    p.fillRect(rect(), detail::DEFAULT_BG);
    _glyphs->trim();

    PaintContext ctx;
    ctx.cols = _emu->cols();
    ctx.rows = _emu->rows();
    std::tie(ctx.lo, ctx.hi) = _ordered_selection();
    ctx.cells.resize(size_t(ctx.cols));

    const QRect exposed = event->rect();
    // One row more on each side: stacked marks and tall fallback glyphs
    // reach into the next row, and a band's repaint must keep that ink.
    const int first = std::max(0, exposed.top() / _line_h - 1);
    const int last = std::min(ctx.rows - 1, exposed.bottom() / _line_h + 1);
    // One column more on the left: a wide glyph there reaches into the area.
    ctx.first_col = std::max(0, exposed.left() / _char_w - 1);
    ctx.end_col = std::min(ctx.cols, exposed.right() / _char_w + 1);
    // The scroll bar's own repaints expose only the area right of the grid.
    if (ctx.first_col < ctx.end_col)
        _paint_rows(p, ctx, first, last);
    _paint_cursor(p, ctx);
    // Only a paint of the whole pane sets the pace; a blink's band does not.
    if (exposed.contains(rect()))
        _paint_ns = clock.nsecsElapsed();
    _texts_held_back = ctx.texts_held_back;
    if (_texts_held_back)
        _start_short_frame();
}

// Shaping a text the first time, with font fallback, and drawing its new
// glyphs cost up to 100 us, and milliseconds where a fallback font loads: a
// paint takes on at most NEW_TEXTS_PER_PAINT of them, and none once it has
// spent NEW_TEXTS_NS_PER_PAINT on them, so a first screen of new characters
// (a page of CJK, line noise in a fresh process) appears over a few frames
// instead of holding the window for a sixth of a second.
template <class Key>
std::span<const detail::Glyph> TerminalView::_cell_glyphs(PaintContext &ctx, const Key &key)
{
    if (const std::vector<detail::Glyph> *known = _glyphs->find(key))
        return *known;
    if (!ctx.new_texts_clock.isValid()) {
        ctx.new_texts_clock.start(); // the first is always taken on: progress
    } else if (ctx.new_texts_left == 0 || ctx.new_texts_clock.nsecsElapsed() >= _new_texts_ns) {
        ctx.texts_held_back = true;
        return {};
    }
    --ctx.new_texts_left;
    return _glyphs->glyphs(key);
}

void TerminalView::_paint_rows(QPainter &p, PaintContext &ctx, int first, int last)
{
    const int w = _char_w;
    const int h = _line_h;
    const QRgb default_fg = detail::DEFAULT_FG.rgb();
    const QRgb default_bg = detail::DEFAULT_BG.rgb();
    const QRgb selection_bg = detail::SELECTION_BG.rgb();
    detail::GlyphBatch batch(*_glyphs);

    for (int v = first; v <= last; ++v) {
        const detail::RowSource src = detail::row_source(*_emu, _history_offset, v);
        if (!src.line)
            continue;
        const ScreenLine &line = *src.line;
        // Underlines show on the live screen only.
        const bool underlines = _history_offset == 0;
        bool have_key = false;
        ColorKey key;
        QRgb fg = default_fg;
        QRgb bg = default_bg;

        for (int c = ctx.first_col; c < ctx.end_col; ++c) {
            CellPaint &out = ctx.cells[size_t(c)];
            const bool selected = _is_selected(c, v, ctx.lo, ctx.hi);
            const bool present = line.contains(c);
            if (!present && src.history) {
                out = CellPaint{default_fg, selected ? selection_bg : default_bg, selected, false, {}};
                continue;
            }
            const Cell &cell = present ? line.raw(c) : Cell{};
            const ColorKey k{cell.fg, cell.bg, present ? bool(cell.bold) : false,
                             present ? bool(cell.reverse) : line.default_reverse()};
            if (!have_key || !(k == key)) {
                key = k;
                have_key = true;
                fg = resolve(line.color(k.fg), default_fg);
                bg = resolve(line.color(k.bg), default_bg);
                if (k.bold)
                    fg = QColor(fg).lighter(150).rgb();
                if (k.reverse)
                    std::swap(fg, bg);
            }
            out.fg = fg;
            out.bg = selected ? selection_bg : bg;
            out.shown = true;
            out.underline = underlines && present && cell.underscore;
            out.glyphs = {};
            if (present && cell.ch != 0)
                out.glyphs = cell.multi ? _cell_glyphs(ctx, line.text(c)) : _cell_glyphs(ctx, char32_t(cell.ch));
        }

        const int y = v * h;
        // Backgrounds, one fill per run.
        for (int c = ctx.first_col; c < ctx.end_col;) {
            const CellPaint &a = ctx.cells[size_t(c)];
            int e = c + 1;
            if (a.shown && a.bg != default_bg) {
                while (e < ctx.end_col && ctx.cells[size_t(e)].shown && ctx.cells[size_t(e)].bg == a.bg)
                    ++e;
                p.fillRect(c * w, y, (e - c) * w, h, QColor(a.bg));
            }
            c = e;
        }
        // Glyphs, one run per colour.
        const qreal baseline = y + _ascent;
        QRgb batch_fg = 0;
        for (int c = ctx.first_col; c < ctx.end_col; ++c) {
            const CellPaint &a = ctx.cells[size_t(c)];
            if (!a.shown || a.glyphs.empty())
                continue;
            if (!batch.empty() && a.fg != batch_fg)
                batch.flush(p, QColor(batch_fg));
            batch_fg = a.fg;
            batch.add(a.glyphs, c * w, baseline);
        }
        batch.flush(p, QColor(batch_fg));
        // Underlines on the cells' bottom pixel row, one line per run.
        const int yu = y + h - 1;
        for (int c = ctx.first_col; c < ctx.end_col;) {
            const CellPaint &a = ctx.cells[size_t(c)];
            int e = c + 1;
            if (a.underline) {
                while (e < ctx.end_col && ctx.cells[size_t(e)].underline && ctx.cells[size_t(e)].fg == a.fg)
                    ++e;
                p.setPen(QPen(QColor(a.fg), 1));
                p.drawLine(c * w, yu, e * w, yu);
            }
            c = e;
        }
    }
}

void TerminalView::_paint_cursor(QPainter &p, const PaintContext &ctx)
{
    if (_history_offset != 0 || !_cursor_visible)
        return;
    const QPoint cursor = _emu->cursor();
    const int cx = cursor.x();
    const int cy = cursor.y();
    if (cx < 0 || cx >= ctx.cols || cy < 0 || cy >= ctx.rows)
        return;
    p.fillRect(cx * _char_w, cy * _line_h, _char_w, _line_h, detail::CURSOR_COLOR);
    const ScreenLine &line = _emu->buffer()[cy];
    if (!line.contains(cx))
        return;
    const Cell &cell = line.raw(cx);
    if (cell.ch == 0)
        return;
    detail::GlyphBatch batch(*_glyphs);
    batch.add(cell.multi ? _glyphs->glyphs(line.text(cx)) : _glyphs->glyphs(char32_t(cell.ch)),
              cx * _char_w, cy * _line_h + _ascent);
    batch.flush(p, detail::DEFAULT_BG);
}

// ---- selection order ------------------------------------------------------

std::pair<TerminalView::Pos, TerminalView::Pos> TerminalView::_ordered_selection() const
{
    const Pos none(-1, -1);
    if (_sel_start == none || _sel_end == none)
        return {none, none};
    const auto key = [](const Pos &p) { return std::pair(p.y(), p.x()); };
    if (key(_sel_start) <= key(_sel_end))
        return {_sel_start, _sel_end};
    return {_sel_end, _sel_start};
}

bool TerminalView::_is_selected(int col, int row, const Pos &lo, const Pos &hi)
{
    if (lo == Pos(-1, -1))
        return false;
    const std::pair at(row, col);
    return std::pair(lo.y(), lo.x()) <= at && at <= std::pair(hi.y(), hi.x());
}

} // namespace korvane
