#pragma once

#include <QString>
#include <QStringList>

namespace korvane {

// The one white-space set the byte codecs strip and split on: 29 characters.
// It is neither QChar::isSpace nor PCRE's \s, so nothing in the codecs may use
// those. All of them lie in the BMP, so a QChar test is exact.
constexpr bool is_white_space(char32_t c) noexcept
{
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0
        || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029
        || c == 0x202F || c == 0x205F || c == 0x3000;
}

inline bool is_white_space(QChar c) noexcept { return is_white_space(char32_t(c.unicode())); }

// Removes white space at both ends.
QString strip_white_space(const QString &text);

// Splits at runs of white space; no empty parts.
QStringList split_white_space(const QString &text);

// Printable: the space, or no code point of the categories Cc, Cf, Cs, Co,
// Cn, Zl, Zp or Zs.
bool is_printable(char32_t c) noexcept;

// The code point at index i, stepping i past it; a lone surrogate stands alone.
char32_t next_code_point(const QString &text, qsizetype &i);
// Number of Unicode code points (a surrogate pair counts once).
qsizetype code_point_count(const QString &text);

} // namespace korvane
