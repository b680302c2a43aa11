#include "ui/terminal_view.h"

#include "core/clock.h"
#include "core/vt100_emu.h"
#include "ui/terminal_glyphs.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace korvane {

namespace {

constexpr int BLINK_MS = 530;
// Repaints after received data are held to one per frame; a frame lasts at
// least PAINT_SHARE paints, so under a flood painting takes at most a
// 1/PAINT_SHARE share of the thread and feeding the rest, up to MAX_FRAME_MS.
constexpr int FRAME_MS = 16;
constexpr qint64 PAINT_SHARE = 4;
constexpr int MAX_FRAME_MS = 100;
// The smallest pane the layout should offer: a usable prompt line or two.
constexpr int MIN_COLS = 20;
constexpr int MIN_ROWS = 4;

} // namespace

TerminalView::TerminalView(QWidget *parent)
    : QWidget(parent)
    , _emu(std::make_unique<VT100Emulator>(80, 24))
{
    _font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    _font.setStyleHint(QFont::Monospace);
    _font.setPointSize(10);
    _apply_font();

    _vscroll = new QScrollBar(Qt::Vertical, this);
    // Opaque, so its updates under a flood never repaint the grid beneath.
    _vscroll->setAutoFillBackground(true);
    connect(_vscroll, &QScrollBar::valueChanged, this, &TerminalView::_on_scroll);

    _cursor_timer = new QTimer(this);
    _cursor_timer->setInterval(BLINK_MS);
    connect(_cursor_timer, &QTimer::timeout, this, &TerminalView::_blink_cursor);
    _cursor_timer->start();

    _frame_timer = new QTimer(this);
    _frame_timer->setSingleShot(true);
    _frame_timer->setInterval(FRAME_MS);
    connect(_frame_timer, &QTimer::timeout, this, &TerminalView::_on_frame);

    _feed_timer = new QTimer(this);
    _feed_timer->setSingleShot(true);
    _feed_timer->setInterval(0);
    connect(_feed_timer, &QTimer::timeout, this, &TerminalView::_feed_waiting);

    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

TerminalView::~TerminalView() = default;

// Cell measures from the font; never 0, so no division can fail.
void TerminalView::_apply_font()
{
    const QFontMetrics fm(_font);
    _char_w = std::max(1, fm.horizontalAdvance(QLatin1Char('M')));
    _line_h = std::max(1, fm.height());
    _ascent = fm.ascent();
    _glyphs = std::make_unique<detail::GlyphCache>(_font);
}

QSize TerminalView::minimumSizeHint() const
{
    return {_vscroll->sizeHint().width() + MIN_COLS * _char_w, MIN_ROWS * _line_h};
}

void TerminalView::feed(const QByteArray &data)
{
    if (data.isEmpty())
        return;
    _waiting.push_back(data);
    _waiting_bytes += data.size();
    // With a turn already due the bytes wait their place, unless too many
    // wait.
    if (_feed_timer->isActive() && _waiting_bytes <= MAX_WAITING)
        return;
    _feed_waiting();
}

void TerminalView::_feed_waiting()
{
    const qint64 before = _history_len();
    const qint64 limit = _emu->work() + CELLS_PER_TURN;
    while (!_waiting.empty()) {
        const QByteArrayView rest = QByteArrayView(_waiting.front()).sliced(_waiting_from);
        const qint64 over = _waiting_bytes - MAX_WAITING;
        qsizetype used = 0;
        if (over > 0) {
            used = qsizetype(std::min<qint64>(rest.size(), over));
            _emu->feed(rest.first(used));
        } else if (_emu->work() < limit) {
            used = _emu->feed_some(rest, limit - _emu->work());
        } else {
            break;
        }
        _waiting_from += used;
        _waiting_bytes -= used;
        if (_waiting_from == _waiting.front().size()) {
            _waiting.pop_front();
            _waiting_from = 0;
        }
    }
    if (!_waiting.empty())
        _feed_timer->start();
    _follow_history(before);
    // The scroll bar follows with the next frame, like the grid.
    _scrollbar_stale = true;
    _request_repaint();
}

// A scrolled-back view keeps showing the same lines while the history grows
// under it (by `before` lines before).
void TerminalView::_follow_history(qint64 before)
{
    const qint64 now = _history_len();
    if (_history_offset > 0 && now > before)
        _history_offset = std::min(_history_offset + (now - before), now);
    // A reset or an erase of the saved lines can shrink the history under us.
    _history_offset = std::min(_history_offset, now);
}

void TerminalView::clear()
{
    // Bytes still waiting arrived before the clear.
    _waiting.clear();
    _waiting_from = 0;
    _waiting_bytes = 0;
    _feed_timer->stop();
    _emu->reset();
    _history_offset = 0;
    _update_scrollbar();
    update();
}

void TerminalView::expect_echo(double until, int frame_ms)
{
    _echo_until = until;
    _echo_frame_ms = frame_ms;
}

void TerminalView::set_font_size(int pt)
{
    _font.setPointSize(std::max(1, pt));
    _apply_font();
    _recompute_grid();
    updateGeometry();
    update();
}

// ---- grid -----------------------------------------------------------------

int TerminalView::_grid_cols() const
{
    return std::max(1, (width() - _vscroll->sizeHint().width()) / _char_w);
}

int TerminalView::_grid_rows() const
{
    return std::max(1, height() / _line_h);
}

// A hidden or collapsed pane keeps its grid: shrinking the emulator to one
// cell would throw the screen away.
void TerminalView::_recompute_grid()
{
    if (!isVisible() || width() - _vscroll->sizeHint().width() < _char_w || height() < _line_h)
        return;
    const int cols = _grid_cols();
    const int rows = _grid_rows();
    if (cols == _emu->cols() && rows == _emu->rows())
        return;
    const qint64 before = _history_len();
    _emu->resize(cols, rows); // rows it gives up enter the history
    _follow_history(before);
    _update_scrollbar();
    emit size_changed(cols, rows);
}

qint64 TerminalView::_history_len() const
{
    return qint64(_emu->history_top().size());
}

void TerminalView::_update_scrollbar()
{
    _scrollbar_stale = false;
    const qint64 n = _history_len();
    const QSignalBlocker block(_vscroll);
    _vscroll->setRange(0, int(n));
    _vscroll->setPageStep(_emu->rows());
    _vscroll->setSingleStep(1);
    _vscroll->setValue(int(n - _history_offset));
}

void TerminalView::_on_scroll(int value)
{
    // The bar may still show the history of the last frame: read the value
    // against that length, then move a scrolled-back offset along with the
    // lines added since, as feed() does.
    const qint64 n = _history_len();
    const qint64 bar_n = _vscroll->maximum();
    qint64 offset = std::max<qint64>(0, bar_n - value);
    if (offset > 0)
        offset = std::clamp<qint64>(offset + (n - bar_n), 0, n);
    if (offset != _history_offset)
        _clear_selection();
    _history_offset = offset;
    update();
}

void TerminalView::_clear_selection()
{
    if (_sel_start == Pos(-1, -1))
        return;
    _sel_start = _sel_end = _sel_anchor = Pos(-1, -1);
}

void TerminalView::_blink_cursor()
{
    _cursor_visible = !_cursor_visible;
    if (_history_offset != 0)
        return;
    const int row = _emu->cursor().y();
    update(0, row * _line_h, width(), _line_h);
}

// The first request paints at once; later ones within the frame interval
// become one paint at its end, which comes sooner while an echo is expected.
void TerminalView::_request_repaint()
{
    if (_frame_timer->isActive()) {
        _repaint_pending = true;
        if (monotonic_seconds() < _echo_until) {
            // No shorter than a paint, so feeding keeps half the thread.
            const int ms = int(std::max<qint64>(_echo_frame_ms, _paint_ns / 1000000));
            if (_frame_timer->remainingTime() > ms)
                _frame_timer->start(ms);
        }
        return;
    }
    _show_frame();
    _start_frame();
}

void TerminalView::_on_frame()
{
    if (!_repaint_pending)
        return;
    _repaint_pending = false;
    _show_frame();
    _start_frame();
}

void TerminalView::_start_frame()
{
    const qint64 ms = PAINT_SHARE * _paint_ns / 1000000;
    _frame_timer->start(int(std::clamp<qint64>(ms, FRAME_MS, MAX_FRAME_MS)));
}

// A paint that held back new texts: the rest follows one short frame later,
// whatever the paints cost, as the events between are what must not wait.
void TerminalView::_start_short_frame()
{
    _repaint_pending = true;
    _frame_timer->start(FRAME_MS);
}

void TerminalView::_show_frame()
{
    if (_scrollbar_stale)
        _update_scrollbar();
    update();
}

void TerminalView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int w = _vscroll->sizeHint().width();
    _vscroll->setGeometry(width() - w, 0, w, height());
    _recompute_grid();
    update();
}

void TerminalView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Resizes while hidden were not applied to the grid.
    _recompute_grid();
}

} // namespace korvane
