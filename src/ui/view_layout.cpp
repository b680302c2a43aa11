#include "ui/view_layout.h"

#include "core/formatter.h"

#include <algorithm>
#include <cmath>

namespace korvane::layout {

int cell_char_width(const QString &format)
{
    // The cell text plus its blank; ASCII, and any unknown name, one column.
    const int text = cell_width(format);
    return text > 1 ? text + 1 : 1;
}

int Metrics::max_cell_char_width() const
{
    int w = 1;
    for (const QString &f : active)
        w = std::max(w, cell_char_width(f));
    return w;
}

int Metrics::format_row_count() const
{
    return std::max<int>(1, int(active.size()));
}

int Metrics::bytes_per_row() const
{
    const int cw_px = char_w > 0 ? char_w : 1;
    const int available = std::max<long long>(1, floor_div(content_width() - timestamp_prefix_px(), cw_px));
    const int cw = max_cell_char_width();
    if (cw == 1)
        return available;
    return std::max(1, (available + 1) / cw);
}

int Metrics::visible_data_lines() const
{
    const int row_h = row_height();
    if (row_h == 0)
        return 1;
    return std::max<long long>(1, floor_div(data_area_height(), row_h));
}

int Metrics::text_pad_px(const QString &format) const
{
    return int(floor_div((long long)(max_cell_char_width() - cell_char_width(format)) * char_w, 2));
}

QList<std::pair<int, qint64>> ruler_labels(int bytes_per_row, int ruler_start)
{
    QList<std::pair<int, qint64>> out;
    for (int i = 0; i < bytes_per_row; ++i) {
        const qint64 label = qint64(i) + ruler_start; // a start near the int limit must not wrap
        if (i == 0 || label % 5 == 0)
            out.append({i, label});
    }
    return out;
}

QString line_stamp_text(double elapsed)
{
    // An imported session may hold wall clocks of any size: beyond this the
    // ticks would not fit 64 bits, so the hours are counted as a double.
    constexpr double MAX_TICKED_SECONDS = 9.0e14;
    if (!std::isfinite(elapsed))
        return QStringLiteral("[--:--:--.----] ");
    QString h;
    long long ticks = 0;
    if (std::fabs(elapsed) < MAX_TICKED_SECONDS) {
        // Ties to even, like the other time texts of the product.
        ticks = (long long)std::nearbyint(elapsed * 10000.0);
    } else {
        double whole_hours = std::floor(elapsed / 3600.0);
        double within = std::fmod(elapsed, 3600.0);
        if (within < 0.0)
            within += 3600.0;
        ticks = (long long)std::nearbyint(within * 10000.0);
        if (ticks >= 36000000LL) {
            ticks -= 36000000LL;
            whole_hours += 1.0;
        }
        h = QString::number(whole_hours, 'f', 0);
    }
    const long long hours = floor_div(ticks, 36000000LL);
    long long rest = ticks - hours * 36000000LL;
    const long long minutes = rest / 600000LL;
    rest -= minutes * 600000LL;
    const long long secs = rest / 10000LL;
    const long long frac = rest % 10000LL;
    if (h.isEmpty())
        h = QString::number(hours);
    if (hours >= 0 && h.size() < 2)
        h.prepend(QLatin1Char('0'));
    return QStringLiteral("[%1:%2:%3.%4] ")
        .arg(h)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(secs, 2, 10, QLatin1Char('0'))
        .arg(frac, 4, 10, QLatin1Char('0'));
}

} // namespace korvane::layout
