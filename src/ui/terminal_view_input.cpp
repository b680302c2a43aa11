// The terminal pane's mouse, wheel, clipboard and keys. The selection is a
// stream over visible rows; copying happens only on the copy keys.

#include "ui/terminal_view.h"

#include "core/vt100_emu.h"
#include "core/whitespace.h"
#include "ui/terminal_keys.h"
#include "ui/terminal_view_p.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>

namespace korvane {

namespace {

constexpr int NOTCH = 120;          // angle units of one wheel notch
constexpr int LINES_PER_NOTCH = 3;

} // namespace

TerminalView::Pos TerminalView::_pos_at(int mouse_x, int mouse_y) const
{
    // Truncation toward zero instead of flooring: a point left of or above
    // the grid is clamped to the first cell all the same.
    return {std::clamp(mouse_x / _char_w, 0, std::max(0, _emu->cols() - 1)),
            std::clamp(mouse_y / _line_h, 0, std::max(0, _emu->rows() - 1))};
}

void TerminalView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        const QPointF at = event->position();
        const Pos pos = _pos_at(int(at.x()), int(at.y()));
        _sel_anchor = _sel_start = _sel_end = pos;
        _selecting = true;
        update();
    } else if (event->button() == Qt::RightButton) {
        _paste();
    }
}

void TerminalView::mouseMoveEvent(QMouseEvent *event)
{
    if (!_selecting || !(event->buttons() & Qt::LeftButton))
        return;
    const QPointF at = event->position();
    _sel_start = _sel_anchor;
    _sel_end = _pos_at(int(at.x()), int(at.y()));
    update();
}

void TerminalView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        _selecting = false;
}

void TerminalView::wheelEvent(QWheelEvent *event)
{
    _wheel_accum += event->angleDelta().y();
    const int notches = _wheel_accum / NOTCH; // truncates toward zero
    _wheel_accum -= notches * NOTCH;
    if (notches == 0) {
        event->accept();
        return;
    }
    const qint64 steps = qint64(notches) * LINES_PER_NOTCH;
    const qint64 offset = steps > 0 ? std::min(_history_offset + steps, _history_len())
                                    : std::max<qint64>(0, _history_offset + steps);
    if (offset != _history_offset)
        _clear_selection();
    _history_offset = offset;
    _update_scrollbar();
    update();
    event->accept();
}

// ---- selected text --------------------------------------------------------

// The text of each column of a visible row: "" for the right half of a wide
// character, a space where nothing was written; no columns for a row that
// shows nothing.
QStringList TerminalView::_visible_row_cells(int vis_row) const
{
    const detail::RowSource src = detail::row_source(*_emu, _history_offset, vis_row);
    QStringList cells;
    if (!src.line)
        return cells;
    const int cols = _emu->cols();
    cells.reserve(cols);
    for (int c = 0; c < cols; ++c)
        cells << (src.line->contains(c) ? src.line->cell(c).data : QStringLiteral(" "));
    return cells;
}

QString TerminalView::_selected_text() const
{
    const auto [lo, hi] = _ordered_selection();
    if (lo == Pos(-1, -1))
        return {};
    QStringList pieces;
    for (int r = lo.y(); r <= hi.y(); ++r) {
        const QStringList cells = _visible_row_cells(r);
        const int last = int(cells.size()) - 1;
        const int from = r == lo.y() ? lo.x() : 0;
        const int to = std::min(r == hi.y() ? hi.x() : last, last);
        QString piece;
        // A range that starts on the right half of a wide character takes
        // the whole character, as the highlight shows part of it.
        if (from > 0 && from <= last && cells[from].isEmpty() && !cells[from - 1].isEmpty())
            piece += cells[from - 1];
        for (int c = from; c <= to; ++c)
            piece += cells[c]; // right halves are empty: skipped
        // Every white-space character lies in the BMP, so a QChar test is exact.
        qsizetype end = piece.size();
        while (end > 0 && is_white_space(piece.at(end - 1)))
            --end;
        piece.truncate(end);
        pieces << piece;
    }
    return pieces.join(QLatin1Char('\n'));
}

void TerminalView::_copy_selection()
{
    const QString text = _selected_text();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void TerminalView::_paste()
{
    QString text = QApplication::clipboard()->text();
    if (text.isEmpty())
        return;
    text.replace(QLatin1String("\r\n"), QLatin1String("\r"));
    text.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    emit input_data(text.toUtf8());
}

// ---- keys -----------------------------------------------------------------

bool TerminalView::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (terminal_takes_shortcut(key->key(), key->modifiers(), key->text())) {
            event->accept();
            return true;
        }
    } else if (event->type() == QEvent::KeyPress) {
        // Tab and Shift+Tab go to the host, never to the focus chain: the
        // event is kept from the parents too, whose handling would move focus.
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            key->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void TerminalView::keyPressEvent(QKeyEvent *event)
{
    const TerminalKeyResult r = terminal_key_action(event->key(), event->modifiers(), event->text());
    switch (r.action) {
    case TerminalKeyAction::Send:
        emit input_data(r.bytes);
        break;
    case TerminalKeyAction::Copy:
        _copy_selection();
        break;
    case TerminalKeyAction::Paste:
        _paste();
        break;
    case TerminalKeyAction::Ignore:
        QWidget::keyPressEvent(event);
        break;
    }
}

// Text committed by an input method (dead keys, compose, other scripts).
void TerminalView::inputMethodEvent(QInputMethodEvent *event)
{
    const QString text = event->commitString();
    if (is_printable_text(text))
        emit input_data(text.toUtf8());
    event->accept();
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
    case Qt::ImAnchorRectangle: {
        const QPoint at = _emu->cursor();
        return QRect(std::clamp(at.x(), 0, std::max(0, _emu->cols() - 1)) * _char_w, at.y() * _line_h,
                     _char_w, _line_h);
    }
    case Qt::ImFont:
        return _font;
    default:
        return QWidget::inputMethodQuery(query);
    }
}

} // namespace korvane
