#pragma once

// Test access to a TerminalView's emulator, offset, selection and metrics,
// and a shown view sized to an exact grid.

#include "core/vt100_emu.h"
#include "ui/terminal_view.h"

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QTimer>
#include <QTest>
#include <QWidget>

#include <memory>

namespace korvane {

struct TerminalViewProbe {
    TerminalView &v;

    VT100Emulator &emu() const { return *v._emu; }
    qint64 offset() const { return v._history_offset; }
    qint64 history_len() const { return v._history_len(); }
    // The bar as the next frame sets it.
    QScrollBar *scrollbar() const
    {
        if (v._scrollbar_stale)
            v._update_scrollbar();
        return v._vscroll;
    }
    // The bar as it is, possibly a frame behind the history.
    QScrollBar *raw_scrollbar() const { return v._vscroll; }
    int char_w() const { return v._char_w; }
    int line_h() const { return v._line_h; }
    int ascent() const { return v._ascent; }
    int wheel_accum() const { return v._wheel_accum; }
    bool cursor_visible() const { return v._cursor_visible; }
    void set_cursor_visible(bool on) { v._cursor_visible = on; }
    void blink() { v._blink_cursor(); }
    // The test drives the blink itself.
    void stop_blink_timer() { v._cursor_timer->stop(); }
    int grid_cols() const { return v._grid_cols(); }
    int grid_rows() const { return v._grid_rows(); }
    QPoint sel_start() const { return v._sel_start; }
    QPoint sel_end() const { return v._sel_end; }
    QPoint sel_anchor() const { return v._sel_anchor; }
    bool selecting() const { return v._selecting; }
    void select(QPoint from, QPoint to)
    {
        v._sel_anchor = v._sel_start = from;
        v._sel_end = to;
    }
    QString selected_text() const { return v._selected_text(); }
    // The cells of a visible row joined, trailing blanks dropped.
    QString row_text(int vis_row) const
    {
        QString text = v._visible_row_cells(vis_row).join(QString());
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        return text;
    }
    void on_scroll(int value) { v._on_scroll(value); }
    bool frame_due() const { return v._frame_timer->isActive(); }
    bool texts_held_back() const { return v._texts_held_back; }
    void set_new_texts_ns(qint64 ns) { v._new_texts_ns = ns; }
    qint64 waiting() const { return v._waiting_bytes; }
    QString history_text(qint64 i) const
    {
        const ScreenLine &line = v._emu->history_top()[i];
        QString text;
        for (int c = 0; c < line.span(); ++c)
            text += line.contains(c) ? line.cell(c).data : QStringLiteral(" ");
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        return text;
    }
    bool is_selected(int col, int row) const
    {
        const auto [lo, hi] = v._ordered_selection();
        return v._is_selected(col, row, lo, hi);
    }

    // Pane size that holds exactly cols x rows cells.
    QSize size_for(int cols, int rows) const
    {
        return {v._vscroll->sizeHint().width() + cols * v._char_w, rows * v._line_h};
    }
    // Centre of a cell, in pane pixels.
    QPoint cell(int col, int row) const
    {
        return {col * v._char_w + v._char_w / 2, row * v._line_h + v._line_h / 2};
    }
    QRect cell_rect(int col, int row) const { return {col * v._char_w, row * v._line_h, v._char_w, v._line_h}; }
    // One paint: new texts beyond its time or count wait for the next.
    QImage render_once() const
    {
        QImage img(v.size(), QImage::Format_RGB32);
        img.fill(Qt::magenta);
        v.render(&img);
        return img;
    }
    // Paints until no new text waits, as the pane's own frames would on a
    // busy machine.
    QImage render() const
    {
        QImage img = render_once();
        for (int i = 0; i < 10000 && v._texts_held_back; ++i)
            img = render_once();
        return img;
    }
};

// A shown pane with an exact grid, inside a host window so that resizing
// the pane reaches it at once.
struct ShownTerminal {
    std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
    TerminalView *view = new TerminalView(host.get());
    TerminalViewProbe probe{*view};

    explicit ShownTerminal(int cols = 80, int rows = 24)
    {
        host->resize(2400, 1600);
        view->resize(probe.size_for(cols, rows));
        host->show();
        if (!QTest::qWaitForWindowExposed(host.get()))
            qFatal("terminal view was not exposed");
    }
    // "line 0" .. "line count-1", each ended by a line feed; returns once
    // the screen has taken them all (many new lines take several turns).
    void feed_lines(int count, const char *prefix = "line ")
    {
        QByteArray data;
        for (int i = 0; i < count; ++i)
            data += prefix + QByteArray::number(i) + '\n';
        view->feed(data);
        QTRY_VERIFY(probe.waiting() == 0);
    }
};

} // namespace korvane
