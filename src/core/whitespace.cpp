#include "core/whitespace.h"

namespace korvane {

QString strip_white_space(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && is_white_space(text.at(begin)))
        ++begin;
    while (end > begin && is_white_space(text.at(end - 1)))
        --end;
    if (begin == 0 && end == text.size())
        return text;
    return text.mid(begin, end - begin);
}

QStringList split_white_space(const QString &text)
{
    QStringList parts;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        while (i < n && is_white_space(text.at(i)))
            ++i;
        const qsizetype start = i;
        while (i < n && !is_white_space(text.at(i)))
            ++i;
        if (i > start)
            parts.append(text.mid(start, i - start));
    }
    return parts;
}

qsizetype code_point_count(const QString &text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

} // namespace korvane
