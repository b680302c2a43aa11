#include "core/vt100_screen.h"

namespace korvane {

Screen::Screen(qint64 cols, qint64 rows, qint64 history)
    : m_cols(int(std::clamp<qint64>(cols, 1, MAX_COLS))), m_rows(int(std::clamp<qint64>(rows, 1, MAX_ROWS))),
      m_lines(size_t(m_rows)), m_history_top(history), m_history_bottom(history), m_dirty(size_t(m_rows))
{
}
void Screen::print_ascii(const char *, qsizetype) {}
void Screen::print(char32_t) {}
void Screen::execute(char) {}
void Screen::esc_dispatch(const EscSequence &) {}
void Screen::csi_dispatch(const CsiSequence &) {}
void Screen::osc_dispatch(QByteArrayView) {}
void Screen::full_reset() {}
void Screen::reset() {}
void Screen::resize(qint64, qint64) {}
const ScreenLine &Screen::line(qint64) const { static const ScreenLine empty; return empty; }
QStringList Screen::display() const { return QStringList(); }
QSet<int> Screen::take_dirty() { return {}; }

} // namespace korvane
