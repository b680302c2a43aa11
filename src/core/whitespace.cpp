/*
 * Trims and splits text on the is_white_space() set, tests code points for printability and steps
 * through UTF-16 strings by code point.
 */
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
        // After trailing white space i equals start, so no empty part is added.
        const qsizetype start = i;
        while (i < n && !is_white_space(text.at(i)))
            ++i;
        if (i > start)
            parts.append(text.mid(start, i - start));
    }
    return parts;
}

bool is_printable(char32_t c) noexcept
{
    // The space belongs to Separator_Space, which the switch rejects, so it must be accepted
    // first.
    if (c == U' ')
        return true;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Separator_Space:
        return false;
    default:
        return true;
    }
}

char32_t next_code_point(const QString &text, qsizetype &i)
{
    // The caller must ensure that i is below the size. A high surrogate at the end of the text is
    // returned as it is.
    const QChar c = text[i++];
    if (c.isHighSurrogate() && i < text.size() && text[i].isLowSurrogate())
        return QChar::surrogateToUcs4(c, text[i++]);
    return c.unicode();
}

qsizetype code_point_count(const QString &text)
{
    qsizetype count = 0;
    // next_code_point() advances i by one or two, so the loop header only counts.
    for (qsizetype i = 0; i < text.size(); ++count)
        next_code_point(text, i);
    return count;
}

} // namespace korvane
