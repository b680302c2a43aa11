/*
 * Ties a decoder to a screen model: the parser is built on a reference to the screen, bytes go to
 * the parser, and the other calls read or change the screen directly. Because the parser holds
 * that reference, the screen has to exist first and outlive it.
 */
#include "core/vt100_emu.h"

#include "core/vt100_parser.h"
#include "core/vt100_screen.h"

namespace korvane {

const ScreenLine &ScreenBuffer::operator[](qint64 row) const
{
    return m_screen->line(row);
}

qint64 ScreenBuffer::size() const
{
    return m_screen->rows();
}

VT100Emulator::VT100Emulator(qint64 cols, qint64 rows, qint64 history)
    : _screen(std::make_unique<Screen>(cols, rows, history)),
      _stream(std::make_unique<VT100Parser>(*_screen))
{
}

VT100Emulator::~VT100Emulator() = default;

void VT100Emulator::feed(QByteArrayView data)
{
    _stream->feed(data);
}

qsizetype VT100Emulator::feed_some(QByteArrayView data, qint64 cells)
{
    // The parser gets an absolute mark on the screen's running work count. With 1000 cells already
    // counted and a budget of 200, the mark is 1200.
    return _stream->feed_some(data, _screen->work() + cells);
}

qint64 VT100Emulator::work() const
{
    return _screen->work();
}

void VT100Emulator::reset()
{
    // The Screen object itself stays, so a ScreenBuffer handed out earlier still points at a live
    // screen.
    _screen->reset();
    // A partly received character or sequence belongs to the old stream.
    _stream = std::make_unique<VT100Parser>(*_screen);
}

void VT100Emulator::resize(qint64 cols, qint64 rows)
{
    _screen->resize(cols, rows);
}

QStringList VT100Emulator::display() const
{
    return _screen->display();
}

ScreenBuffer VT100Emulator::buffer() const
{
    return ScreenBuffer(*_screen);
}

QPoint VT100Emulator::cursor() const
{
    return QPoint(_screen->cursor_x(), _screen->cursor_y());
}

int VT100Emulator::cols() const
{
    return _screen->cols();
}

int VT100Emulator::rows() const
{
    return _screen->rows();
}

const ScrollBack &VT100Emulator::history_top() const
{
    return _screen->history_top();
}

const ScrollBack &VT100Emulator::history_bottom() const
{
    return _screen->history_bottom();
}

QSet<int> VT100Emulator::dirty()
{
    return _screen->take_dirty();
}

} // namespace korvane
