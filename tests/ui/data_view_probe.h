#pragma once

// Test access to a DataView's line model, selection and metrics, plus helpers
// to build buffers and to give the view an exact row width.

#include "core/data_buffer.h"
#include "ui/data_view.h"
#include "ui/data_view_p.h"

#include <QColor>
#include <QImage>
#include <QScrollBar>

#include <cstdlib>
#include <tuple>
#include <vector>

namespace korvane {

struct DataViewProbe {
    DataView &v;

    std::vector<detail::Line> lines() const
    {
        std::vector<detail::Line> out;
        for (qsizetype i = 0; i < v.line_count(); ++i)
            out.push_back(v.line_at(i));
        return out;
    }
    qsizetype line_count() const { return v.line_count(); }
    // Where the laid-out lines end (0 with none): total() once all are there.
    qint64 lines_end() const { return v.line_count() ? v.line_at(v.line_count() - 1).end() : 0; }
    detail::Line line(qsizetype i) const { return v.line_at(i); }
    int bytes_per_row() const { return v.m_bytes_per_row; }
    qint64 total() const { return v.effective_total(); }
    qint64 buf_index(qint64 d) const { return v.buf_index(d); }
    layout::Metrics metrics() const { return v.metrics(); }
    QStringList active_formats() const { return v.active_formats(); }
    QString primary_format() const { return v.primary_format(); }
    int char_w() const { return v.m_char_w; }
    int line_h() const { return v.m_line_h; }
    qint64 hit(QPoint p) const { return v.byte_index_at(p); }
    QScrollBar *scrollbar() const { return v.m_vscroll; }
    int scroll_offset() const { return v.m_scroll_offset; }
    bool autoscroll() const { return v.m_autoscroll; }
    const DataBuffer *buffer() const { return v.m_buffer; }
    const QMap<QString, bool> &formats() const { return v.m_formats; }
    bool ruler_visible() const { return v.m_ruler_visible; }
    bool combined_view() const { return v.m_combined_view; }
    bool tx_newline() const { return v.m_tx_newline; }
    bool paint_suppressed() const { return v.m_paint_suppressed; }
    void set_paint_suppressed(bool on) { v.m_paint_suppressed = on; }
    void rebuild() { v.rebuild_lines(); }
    // Paint every cell with its own drawText: the reference for the batched paint.
    void set_cellwise_paint(bool on) { v.m_cellwise_paint = on; }
    // Forgets the finished cell images, as a new font or theme does.
    void drop_tiles()
    {
        if (v.m_glyphs)
            v.m_glyphs->tiles = {};
    }
    // Every image the last paint's rows may need is built.
    bool tiles_all_built() const { return v.m_glyphs && v.m_glyphs->tiles.all_built; }
    // Bytes held by the finished cell images.
    qint64 tile_bytes() const
    {
        qint64 n = 0;
        if (v.m_glyphs)
            for (const auto &dir : v.m_glyphs->tiles.tiles)
                for (const auto &format : dir)
                    for (const auto &tile : format)
                        n += qint64(tile.pixels.capacity() * sizeof(quint32));
        return n;
    }
    qint64 press_idx() const { return v.m_press_idx; }

    void set_selection(qint64 start, qint64 end)
    {
        v.m_selection_start = start;
        v.m_selection_end = end;
        v.m_selection_anchor = start;
    }
    std::tuple<qint64, qint64, qint64> selection() const
    {
        return {v.m_selection_start, v.m_selection_end, v.m_selection_anchor};
    }

    // Width that gives exactly n bytes per row with the current formats and
    // time stamp setting (the height is kept).
    int width_for(int n) const
    {
        const layout::Metrics m = v.metrics();
        const int cw = m.max_cell_char_width();
        const int cols = cw == 1 ? n : n * cw - 1;
        return m.scrollbar_w + m.timestamp_prefix_px() + cols * m.char_w;
    }
    // The top left pixel of the cell of byte `b` of data line `line`, as painted.
    QRgb cell_corner(int line, int b) const
    {
        QImage img(v.size(), QImage::Format_ARGB32);
        img.fill(Qt::magenta);
        v.render(&img, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        const layout::Metrics m = v.metrics();
        return img.pixel(m.timestamp_prefix_px() + b * m.cell_px_w() + 1,
                         m.data_area_top() + line * m.row_height() + 1);
    }
    void set_bytes_per_row(int n, int height = 400)
    {
        v.resize(width_for(n), height);
        v.rebuild_lines();
    }
};

inline QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

inline DataEntry entry(const QByteArray &data, double wall = 100.0, DataSource src = DataSource::RX,
                       bool error = false, double mono = 0.0)
{
    return DataEntry{data, mono, wall, src, error};
}

// `over` painted on `under`, as a translucent fill lands.
inline QColor blend(const QColor &under, const QColor &over)
{
    const double a = over.alphaF();
    return QColor::fromRgbF(under.redF() * (1 - a) + over.redF() * a, under.greenF() * (1 - a) + over.greenF() * a,
                            under.blueF() * (1 - a) + over.blueF() * a);
}

inline bool near(QRgb px, const QColor &c)
{
    return std::abs(qRed(px) - c.red()) <= 2 && std::abs(qGreen(px) - c.green()) <= 2
        && std::abs(qBlue(px) - c.blue()) <= 2;
}

// Lines written as "start,count start,count ...".
inline QString lines_text(const std::vector<detail::Line> &lines)
{
    QStringList parts;
    for (const detail::Line &l : lines)
        parts << QStringLiteral("%1,%2").arg(l.start).arg(l.count);
    return parts.join(QLatin1Char(' '));
}

} // namespace korvane
