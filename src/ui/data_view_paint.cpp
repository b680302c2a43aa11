// Painting of the byte view: background, ruler, data lines, info bar. Every
// paint reads lines, bytes, selection and theme colours anew.

#include "ui/data_view.h"

#include "core/data_buffer.h"
#include "core/errors.h"
#include "core/formatter.h"
#include "ui/data_view_p.h"
#include "ui/theme.h"

#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace korvane {

namespace {

// Pixels of the largest cell kept as a finished image: the images of every
// byte value in every format and colour, 2048 at most, then hold 128 MiB at
// most. Larger cells (a large font) are drawn glyph by glyph.
constexpr qint64 MAX_TILE_PIXELS = 16384;

// The glyphs of `text` as drawText at the origin's baseline would place them.
void lay_out_cell(detail::CellGlyphs &cell, const QString &text, const QFont &font, QPaintDevice *device)
{
    QTextLayout layout(text, font, device);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e6);
    layout.endLayout();
    const double ascent = line.ascent();
    for (const QGlyphRun &run : layout.glyphRuns()) {
        detail::CellGlyphs::Run out{run.rawFont(), run.glyphIndexes(), run.positions()};
        for (QPointF &pos : out.positions)
            pos.ry() -= ascent;
        cell.runs.push_back(std::move(out));
    }
    cell.built = true;
}

// Glyphs gathered for one drawGlyphRun per font; flushed before anything
// that must paint over earlier text, so the order of a cell-by-cell paint holds.
class GlyphBatch {
public:
    void add(const detail::CellGlyphs &cell, QPointF at)
    {
        for (const auto &run : cell.runs) {
            Pending &to = pending_for(run.font);
            to.glyphs += run.glyphs;
            for (const QPointF &pos : run.positions)
                to.positions.append(pos + at);
        }
    }
    void flush(QPainter &p)
    {
        for (Pending &b : m_pending) {
            if (b.glyphs.isEmpty())
                continue;
            QGlyphRun run;
            run.setRawFont(b.font);
            run.setGlyphIndexes(b.glyphs);
            run.setPositions(b.positions);
            p.drawGlyphRun(QPointF(), run);
            b.glyphs.clear();
            b.positions.clear();
        }
    }

private:
    struct Pending {
        QRawFont font;
        QList<quint32> glyphs;
        QList<QPointF> positions;
    };
    Pending &pending_for(const QRawFont &font)
    {
        for (Pending &b : m_pending)
            if (b.font == font)
                return b;
        m_pending.push_back({font, {}, {}});
        return m_pending.back();
    }
    std::vector<Pending> m_pending;
};

// Whether any of n premultiplied pixels carries ink.
bool any_ink(const quint32 *pixels, int n)
{
    quint32 alpha = 0;
    for (int i = 0; i < n; ++i)
        alpha |= pixels[i];
    return (alpha & 0xff000000u) != 0;
}

// Lays out a tile: whether the cell's glyphs stay inside it, and if so the
// cell's pixels with them drawn over the background. The canvases are the
// cache's own, kept from tile to tile: a first paint can build a thousand.
void build_tile(detail::CellTileCache &cache, detail::CellTileCache::Tile &tile, const detail::CellGlyphs &cell,
                QRgb text, int pad_px, int ascent)
{
    const int w = cache.cell_w;
    const int h = cache.line_h;
    auto draw = [&](QImage &img, int x, int y) {
        QPainter q(&img);
        q.setRenderHint(QPainter::TextAntialiasing);
        q.setPen(QColor::fromRgba(text));
        for (const auto &run : cell.runs) {
            QGlyphRun glyphs;
            glyphs.setRawFont(run.font);
            glyphs.setGlyphIndexes(run.glyphs);
            glyphs.setPositions(run.positions);
            q.drawGlyphRun(QPointF(x, y), glyphs);
        }
    };
    tile.built = true;
    tile.fits = true;
    tile.in_band = true;
    if (!cell.runs.empty()) {
        // Drawn in the middle of a canvas three cells wide and high: ink
        // outside the middle cell lands on a neighbour, ink on the canvas
        // edge may reach further.
        QImage &probe = cache.probe;
        if (probe.width() != 3 * w || probe.height() != 3 * h)
            probe = QImage(3 * w, 3 * h, QImage::Format_ARGB32_Premultiplied);
        probe.fill(Qt::transparent);
        draw(probe, w + pad_px, h + ascent);
        bool beyond = false; // above or below the row, or on the canvas edge
        for (int y = 0; y < 3 * h; ++y) {
            const auto *line = reinterpret_cast<const quint32 *>(probe.constScanLine(y));
            if (y < h || y >= 2 * h) {
                beyond = beyond || any_ink(line, 3 * w);
                continue;
            }
            beyond = beyond || any_ink(line, 1) || any_ink(line + 3 * w - 1, 1);
            tile.reach_left = tile.reach_left || any_ink(line + 1, w - 1);
            tile.reach_right = tile.reach_right || any_ink(line + 2 * w, w - 1);
        }
        tile.in_band = !beyond;
        tile.fits = !beyond && !tile.reach_left && !tile.reach_right;
    }
    if (!tile.fits)
        return;
    QImage &img = cache.canvas;
    if (img.width() != w || img.height() != h)
        img = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor::fromRgba(cache.background));
    draw(img, pad_px, ascent);
    tile.pixels.resize(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        std::memcpy(tile.pixels.data() + size_t(y) * size_t(w), img.constScanLine(y), size_t(w) * 4);
}

struct CellByte {
    quint8 value;
    bool tx;
    bool error;
    bool hidden; // a newline byte while those are not shown
};

// The cell's finished image, built now if this paint or share may still
// build one; null when it may not.
const detail::CellTileCache::Tile *tile_for(detail::CellGlyphCache &glyphs, const detail::FormatRow &row, quint8 value,
                                            bool tx, int ascent, const QFont &font, QPaintDevice *device)
{
    detail::CellTileCache::Tile &tile = glyphs.tiles.tiles[tx ? 1 : 0][size_t(row.format_idx)][value];
    if (!tile.built) {
        if (glyphs.tiles.builds_left <= 0)
            return nullptr;
        --glyphs.tiles.builds_left;
        detail::CellGlyphs &cell = glyphs.cells[size_t(row.format_idx)][value];
        if (!cell.built)
            lay_out_cell(cell, row.formatter(value), font, device);
        build_tile(glyphs.tiles, tile, cell, tx ? glyphs.tiles.tx_text : glyphs.tiles.text, row.pad_px, ascent);
    }
    return &tile;
}

// Builds what the builds left allow of the images the last paint's rows may
// need; true once none is missing.
bool build_wanted_tiles(detail::CellGlyphCache &glyphs, int ascent, QPaintDevice *device)
{
    const detail::CellTileCache &t = glyphs.tiles;
    for (const detail::FormatRow &row : t.rows) {
        for (int tx = 0; tx <= (t.send_colour ? 1 : 0); ++tx) {
            for (int value = 0; value < 256; ++value) {
                if ((value & t.bitmask) != value)
                    continue;
                if (!tile_for(glyphs, row, quint8(value), tx == 1, ascent, t.font, device))
                    return false;
            }
        }
    }
    return true;
}

// What decides how a row's cells are drawn.
struct RowFacts {
    qint64 start;       // display index of the first cell
    qint64 sel_lo;
    qint64 sel_hi;
    bool show_errors;
    bool combined_view; // send bytes take their own colour
    bool stamp_left;    // a time stamp lies left of the first cell
    int bitmask;
    int ascent;
    int pad_px;
    QColor rx_text;
    QColor tx_text;
};

// Puts a row of plain cells down as one image of finished cells; false
// (nothing drawn) when a cell is selected or marked, or has glyphs that reach
// above or below the row. Cells whose glyphs reach a neighbour, and the
// neighbours they reach, are left blank in the image and drawn glyph by
// glyph over it in order, so every pixel where inks meet gets them in the
// order of a cell-by-cell paint.
bool paint_row_tiles(QPainter &p, detail::CellGlyphCache &glyphs, const detail::FormatRow &row,
                     const std::vector<CellByte> &cells, const RowFacts &facts, QPoint at, int min_width)
{
    const size_t n = cells.size();
    std::vector<const quint32 *> sources(n);
    std::vector<char> by_glyph(n, 0);
    for (size_t b = 0; b < n; ++b) {
        const CellByte &c = cells[b];
        const qint64 d = facts.start + qint64(b);
        if ((facts.sel_lo >= 0 && facts.sel_lo <= d && d <= facts.sel_hi) || (facts.show_errors && c.error))
            return false;
        if (c.hidden)
            continue;
        const detail::CellTileCache::Tile *found =
            tile_for(glyphs, row, quint8(c.value & facts.bitmask), facts.combined_view && c.tx, facts.ascent,
                     p.font(), p.device());
        if (!found)
            return false;
        const detail::CellTileCache::Tile &tile = *found;
        if (!tile.in_band || (b == 0 && tile.reach_left && facts.stamp_left))
            return false;
        if (tile.fits) {
            sources[b] = tile.pixels.data();
            continue;
        }
        by_glyph[b] = 1;
        if (tile.reach_left && b > 0)
            by_glyph[b - 1] = 1;
        if (tile.reach_right && b + 1 < n)
            by_glyph[b + 1] = 1;
    }
    if (n == 0)
        return true;
    detail::CellTileCache &cache = glyphs.tiles;
    const int w = cache.cell_w;
    const int h = cache.line_h;
    const int width = int(n) * w;
    if (cache.row.width() < width || cache.row.height() != h)
        cache.row = QImage(std::max(width, min_width), h, QImage::Format_ARGB32_Premultiplied);
    for (size_t b = 0; b < n; ++b) {
        if (by_glyph[b] || !sources[b])
            sources[b] = cache.blank.data();
    }
    for (int y = 0; y < h; ++y) {
        auto *out = reinterpret_cast<quint32 *>(cache.row.scanLine(y));
        const size_t from = size_t(y) * size_t(w);
        for (size_t b = 0; b < n; ++b)
            std::copy_n(sources[b] + from, w, out + b * size_t(w));
    }
    // The cells replace what lies under them: only background does.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(at, cache.row, QRect(0, 0, width, h));
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);

    GlyphBatch batch;
    int pen_state = -1; // 0 rx, 1 tx
    for (size_t b = 0; b < n; ++b) {
        const CellByte &c = cells[b];
        if (!by_glyph[b] || c.hidden)
            continue;
        const int want = (facts.combined_view && c.tx) ? 1 : 0;
        if (want != pen_state) {
            batch.flush(p);
            p.setPen(want ? facts.tx_text : facts.rx_text);
            pen_state = want;
        }
        const quint8 value = quint8(c.value & facts.bitmask);
        batch.add(glyphs.cells[size_t(row.format_idx)][value],
                  QPointF(at.x() + int(b) * w + row.pad_px, at.y() + facts.ascent));
    }
    batch.flush(p);
    return true;
}

} // namespace

struct DataView::PaintContext {
    // The theme's record, read at every paint so a switch shows at once.
    const PainterColors &colors;
    layout::Metrics m{};
    int row_h = 0;
    int cell_px_w = 0;
    int x_off = 0;
    qint64 total = 0;
    qint64 sel_lo = -1;
    qint64 sel_hi = -1;
    QRect exposed{};
    std::vector<detail::FormatRow> rows{};
    // Plain rows are put down as images of finished cells: the painter
    // writes device pixels one to one and the background is opaque.
    bool tiles = false;
};

void DataView::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    PaintContext ctx{ThemeManager::instance()->colors()};
    p.fillRect(rect(), ctx.colors.widget_bg);
    if (m_paint_suppressed)
        return;
    p.setFont(m_font);
    p.setRenderHint(QPainter::TextAntialiasing);

    ctx.m = metrics();
    ctx.row_h = ctx.m.row_height();
    ctx.cell_px_w = ctx.m.cell_px_w();
    ctx.x_off = ctx.m.timestamp_prefix_px();
    ctx.total = effective_total();
    ctx.exposed = event->rect();
    std::tie(ctx.sel_lo, ctx.sel_hi) = ordered_selection();
    for (const QString &f : ctx.m.active) {
        const int idx = int(std::find(FORMATS.begin(), FORMATS.end(), f) - FORMATS.begin());
        ctx.rows.push_back({byte_formatter(f), ctx.m.text_pad_px(f), idx});
    }
    const int dpi_x = p.device()->logicalDpiX();
    const int dpi_y = p.device()->logicalDpiY();
    if (!m_glyphs || m_glyphs->font != m_font || m_glyphs->dpi_x != dpi_x || m_glyphs->dpi_y != dpi_y) {
        m_glyphs = std::make_unique<detail::CellGlyphCache>();
        m_glyphs->font = m_font;
        m_glyphs->dpi_x = dpi_x;
        m_glyphs->dpi_y = dpi_y;
    }
    const QTransform device = p.deviceTransform();
    ctx.tiles = !m_cellwise_paint && p.paintEngine() && p.paintEngine()->type() == QPaintEngine::Raster
        && p.device()->devicePixelRatioF() == 1.0 && ctx.colors.widget_bg.alpha() == 255
        && qint64(ctx.cell_px_w) * m_line_h <= MAX_TILE_PIXELS
        && device.type() <= QTransform::TxTranslate && device.dx() == std::floor(device.dx())
        && device.dy() == std::floor(device.dy());
    if (ctx.tiles) {
        detail::CellTileCache &t = m_glyphs->tiles;
        const QRgb text = ctx.colors.rx_text.rgba();
        const QRgb tx_text = ctx.colors.tx_text.rgba();
        const QRgb background = ctx.colors.widget_bg.rgba();
        if (t.text != text || t.tx_text != tx_text || t.background != background || t.cell_w != ctx.cell_px_w
            || t.line_h != m_line_h) {
            t = {};
            t.text = text;
            t.tx_text = tx_text;
            t.background = background;
            t.cell_w = ctx.cell_px_w;
            t.line_h = m_line_h;
            QImage bg(1, 1, QImage::Format_ARGB32_Premultiplied);
            bg.fill(ctx.colors.widget_bg);
            t.blank.assign(size_t(ctx.cell_px_w) * size_t(m_line_h),
                           *reinterpret_cast<const quint32 *>(bg.constScanLine(0)));
        }
        t.builds_left = TILES_PER_PAINT;
    }

    paint_ruler(p, ctx);
    paint_data(p, ctx);
    paint_infobar(p, ctx);

    if (ctx.tiles) {
        detail::CellTileCache &t = m_glyphs->tiles;
        if (ctx.rows != t.rows || t.send_colour != m_combined_view || t.bitmask != m_bitmask) {
            t.font = p.font();
            t.rows = ctx.rows;
            t.send_colour = m_combined_view;
            t.bitmask = m_bitmask;
            t.all_built = false;
        }
        if (!t.all_built && !m_tiles_timer->isActive())
            m_tiles_timer->start(detail::CATCH_UP_MS);
    }
}

void DataView::build_tiles_ahead()
{
    // Only for this widget's own resolution, which the images were made for.
    if (!m_glyphs || !isVisible() || m_glyphs->tiles.cell_w == 0 || m_glyphs->dpi_x != logicalDpiX()
        || m_glyphs->dpi_y != logicalDpiY())
        return;
    detail::CellTileCache &t = m_glyphs->tiles;
    t.builds_left = TILES_PER_PAINT;
    t.all_built = build_wanted_tiles(*m_glyphs, m_ascent, this);
    if (!t.all_built)
        m_tiles_timer->start(detail::CATCH_UP_MS);
}

void DataView::paint_ruler(QPainter &p, const PaintContext &ctx)
{
    if (!m_ruler_visible)
        return;
    p.fillRect(0, 0, ctx.m.content_width(), ctx.m.ruler_height(), ctx.colors.ruler_bg);
    p.setPen(ctx.colors.ruler_fg);
    for (const auto &[column, label] : layout::ruler_labels(m_bytes_per_row, m_ruler_start))
        p.drawText(ctx.x_off + column * ctx.cell_px_w + 2, m_ascent + 2, QString::number(label));
}

void DataView::paint_data(QPainter &p, const PaintContext &ctx)
{
    if (!m_buffer || ctx.total == 0 || ctx.rows.empty())
        return;
    const int visible = ctx.m.visible_data_lines();
    double first_wall = 0.0;
    if (m_show_timestamp) {
        try {
            first_wall = m_buffer->get_wall_clock(buf_index(0));
        } catch (const IndexError &) {
            return;
        }
    }
    // The ruler's labels may reach into the first line.
    bool clean_above = !m_ruler_visible;
    for (int v = 0; v <= visible; ++v) {
        const qint64 idx = qint64(m_scroll_offset) + v;
        if (idx >= line_count())
            break;
        const int y_base = ctx.m.data_area_top() + v * ctx.row_h;
        if (y_base > height() || y_base > ctx.exposed.bottom())
            break;
        if (y_base + ctx.row_h <= ctx.exposed.top()) {
            clean_above = false;
            continue; // only exposed rows are drawn
        }
        clean_above = !paint_line(p, ctx, line_at(idx), y_base, first_wall, clean_above);
    }
}

bool DataView::paint_line(QPainter &p, const PaintContext &ctx, const detail::Line &line, int y_base,
                          double first_wall, bool clean_above)
{
    QString stamp;
    try {
        if (m_show_timestamp)
            stamp = layout::line_stamp_text(m_buffer->get_wall_clock(buf_index(line.start)) - first_wall);
    } catch (const IndexError &) {
        return false;
    }
    // The stamp's last glyph may reach into the first cell: it is drawn
    // after the rows, over what they put down, unless nothing there is tiled.
    bool stamp_drawn = false;
    auto draw_stamp = [&] {
        if (stamp.isEmpty() || stamp_drawn)
            return;
        p.setPen(ctx.colors.timestamp_fg);
        p.drawText(0, y_base + m_ascent, stamp);
        stamp_drawn = true;
    };

    // Each byte is read once for all format rows; a failed read ends the
    // line where the first row would have ended it.
    const qint64 shown = std::clamp<qint64>(ctx.total - line.start, 0, line.count);
    std::vector<CellByte> cells;
    cells.reserve(size_t(shown));
    bool failed = false;
    {
        auto cur = m_buffer->cursor();
        for (qint64 b = 0; b < shown; ++b) {
            try {
                const auto byte = cur.get(buf_index(line.start + b));
                cells.push_back({byte.value, byte.source == DataSource::TX, byte.has_error,
                                 m_newline_table[byte.value] && !m_show_newline_chars});
            } catch (const IndexError &) {
                failed = true;
                break;
            }
        }
    }

    bool overhang = false;
    bool clean = clean_above;
    for (size_t r = 0; r < ctx.rows.size(); ++r) {
        if (failed && r > 0)
            break;
        const detail::FormatRow &row = ctx.rows[r];
        const int y_row = y_base + int(r) * m_line_h;
        const int y_text = y_row + m_ascent;
        auto &glyphs = m_glyphs->cells[size_t(row.format_idx)];
        if (clean && ctx.tiles
            && paint_row_tiles(p, *m_glyphs, row, cells,
                               {line.start, ctx.sel_lo, ctx.sel_hi, m_show_errors, m_combined_view, m_show_timestamp,
                                m_bitmask, m_ascent, row.pad_px, ctx.colors.rx_text, ctx.colors.tx_text},
                               QPoint(ctx.x_off, y_row), ctx.m.content_width()))
            continue;
        if (r == 0)
            draw_stamp();
        clean = true; // cleared below if a glyph of this row reaches another row
        GlyphBatch batch;
        int pen_state = -1; // 0 rx, 1 tx
        for (size_t b = 0; b < cells.size(); ++b) {
            const CellByte &c = cells[b];
            const qint64 d = line.start + qint64(b);
            if (c.hidden)
                continue;
            const int x = ctx.x_off + int(b) * ctx.cell_px_w;
            const bool selected = ctx.sel_lo >= 0 && ctx.sel_lo <= d && d <= ctx.sel_hi;
            const bool error = m_show_errors && c.error;
            const int want = (m_combined_view && c.tx) ? 1 : 0;
            if (selected || error || want != pen_state)
                batch.flush(p); // the text before is painted first, as cell by cell
            if (selected)
                p.fillRect(x, y_row, ctx.cell_px_w, m_line_h, ctx.colors.selection_bg);
            if (error)
                p.fillRect(x, y_row, ctx.cell_px_w, m_line_h, ctx.colors.error_bg);
            if (want != pen_state) {
                p.setPen(want ? ctx.colors.tx_text : ctx.colors.rx_text);
                pen_state = want;
            }
            const quint8 value = quint8(c.value & m_bitmask);
            if (m_cellwise_paint) {
                p.drawText(x + row.pad_px, y_text, row.formatter(value));
                continue;
            }
            detail::CellGlyphs &cell = glyphs[value];
            if (!cell.built)
                lay_out_cell(cell, row.formatter(value), p.font(), p.device());
            batch.add(cell, QPointF(x + row.pad_px, y_text));
            if (!ctx.tiles)
                clean = false;
            else if (const auto *tile = tile_for(*m_glyphs, row, value, want == 1, m_ascent, p.font(), p.device());
                     !tile || !tile->in_band)
                clean = false; // an unknown reach counts as a reach
        }
        batch.flush(p);
        overhang = overhang || !clean;
    }
    draw_stamp();
    return overhang;
}

void DataView::paint_infobar(QPainter &p, const PaintContext &ctx)
{
    const int bar_h = ctx.m.infobar_height();
    const int bar_y = height() - bar_h;
    p.fillRect(0, bar_y, ctx.m.content_width(), bar_h, ctx.colors.infobar_bg);
    p.setPen(ctx.colors.infobar_fg);
    QString text;
    if (ctx.sel_lo >= 0 && m_buffer && ctx.total > 0) {
        const qint64 n = ctx.sel_hi - ctx.sel_lo + 1;
        text = QStringLiteral("Selection [%1:%2] %3  ~  TimeDiff %4")
                   .arg(ctx.sel_lo)
                   .arg(ctx.sel_hi)
                   .arg(n)
                   .arg(format_timedelta(selection_timedelta()));
    }
    p.drawText(6, bar_y + m_ascent + 3, text);
}

} // namespace korvane
