/*
 * Converts received and sent chunks to session lines and back, a line being one JSON object with a
 * time, a direction and hex data. Writing appends to the caller's buffer, with the time laid out
 * by format_session_ts. Reading trims the line, lets JsonLine check the entire text and collect
 * four members, and then converts these one by one into a record. Syntax errors are therefore
 * reported before missing or wrong members. A blank line gives no record, and bad content throws
 * ValueError.
 */
#include "core/session_file.h"

#include "core/errors.h"
#include "core/whitespace.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace korvane {

QByteArray format_session_ts(double value)
{
    // to_chars would write "nan" and "inf", which are not the literals JsonLine accepts.
    if (std::isnan(value))
        return QByteArrayLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QByteArrayLiteral("Infinity") : QByteArrayLiteral("-Infinity");
    // Shortest round-trip digits, then the layout of a plain decimal: fixed
    // notation for decimal exponents -4 < e <= 16, else d.ddde+XX.
    char buf[64];
    // The scientific form gives digits and exponent separately: 1234.5 becomes "1.2345e+03", so
    // digits is "12345", exp is 3 and decpt is 4, which gives "1234.5".
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const char *p = buf;
    const char *end = res.ptr;
    QByteArray out;
    // The sign is moved over first so that the digit handling sees none; negative zero comes out
    // as "-0.0".
    if (*p == '-') {
        out.append('-');
        ++p;
    }
    QByteArray digits;
    while (p < end && *p != 'e') {
        if (*p != '.')
            digits.append(*p);
        ++p;
    }
    // to_chars writes no terminator: the exponent is read within its bounds.
    int exp = 0;
    if (p < end) {
        const char *e = p + 1;
        // from_chars accepts a leading minus but not a plus.
        if (e < end && *e == '+')
            ++e;
        std::from_chars(e, end, exp);
    }
    const int decpt = exp + 1; // digits before the decimal point
    const int n = int(digits.size());
    if (decpt > -4 && decpt <= 16) {
        // 0.00025 has digits "25" and decpt -3, so three zeros go between the point and the
        // digits.
        if (decpt <= 0) {
            out.append("0.");
            out.append(QByteArray(-decpt, '0'));
            out.append(digits);
        } else if (decpt >= n) {
            // 1700000000 has digits "17" and decpt 10, so eight zeros are added; the ".0" keeps
            // the number recognisable as a fraction.
            out.append(digits);
            out.append(QByteArray(decpt - n, '0'));
            out.append(".0");
        } else {
            out.append(digits.left(decpt));
            out.append('.');
            out.append(digits.mid(decpt));
        }
        return out;
    }
    // One digit stands before the point, and a lone digit gets no point: 1e16 gives "1e+16",
    // 1.5e20 gives "1.5e+20".
    out.append(digits.left(1));
    if (n > 1) {
        out.append('.');
        out.append(digits.mid(1));
    }
    char ebuf[16];
    // The exponent has a sign and at least two digits, as in "1e-05".
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out.append(ebuf);
    return out;
}

void append_session_line(QByteArray &out, const DataEntry &entry)
{
    static constexpr char HEX[] = "0123456789abcdef";
    // Nothing here needs JSON escaping, because the values are a number, a fixed word and hex
    // digits.
    out.append("{\"ts\": ");
    out.append(format_session_ts(entry.wall_clock));
    out.append(entry.source == DataSource::RX ? ", \"src\": \"rx\", \"hex\": \""
                                              : ", \"src\": \"tx\", \"hex\": \"");
    const qsizetype start = out.size();
    const qsizetype n = entry.data.size();
    // Two characters per byte are reserved in one step. The write pointer must be taken after
    // this, since resizing may move the buffer.
    out.resize(start + 2 * n);
    char *w = out.data() + start;
    const auto *d = reinterpret_cast<const uchar *>(entry.data.constData());
    for (qsizetype i = 0; i < n; ++i) {
        *w++ = HEX[d[i] >> 4];
        *w++ = HEX[d[i] & 15];
    }
    out.append("\"}\n");
}

namespace {

// Checked decimal text ([-]digits[.digits][e[+-]digits]) to the nearest
// double; beyond the range +-infinity or +-0, as a float conversion gives.
double decimal_to_double(const QByteArray &text)
{
    const char *first = text.constData();
    const char *last = first + text.size();
    double value = 0.0;
    const auto res = std::from_chars(first, last, value, std::chars_format::general);
    // When the value is out of range, from_chars leaves it unchanged and does not tell overflow
    // from underflow; the rest of the function works that out from the text.
    if (res.ec != std::errc::result_out_of_range)
        return value;
    const bool negative = *first == '-';
    const char *p = first + (negative ? 1 : 0);
    // The decimal exponent of the leading non-zero digit decides.
    qint64 lead = 0;
    bool seen = false;
    qint64 int_digits = 0;
    qint64 zeros_after_point = 0;
    bool after_point = false;
    for (; p < last && *p != 'e' && *p != 'E'; ++p) {
        if (*p == '.') {
            after_point = true;
            continue;
        }
        // Zeros before the first non-zero digit count only after the point, where they lower the
        // exponent; later zeros count like other digits.
        if (!seen && *p == '0') {
            if (after_point)
                ++zeros_after_point;
            continue;
        }
        seen = true;
        if (!after_point)
            ++int_digits;
    }
    qint64 exp = 0;
    if (p < last) {
        ++p;
        const bool neg_exp = *p == '-';
        if (*p == '+' || *p == '-')
            ++p;
        // The cap keeps a very long exponent from overflowing qint64 and is still far outside the
        // range of a double.
        for (; p < last; ++p)
            exp = std::min<qint64>(exp * 10 + (*p - '0'), qint64(1) << 40);
        if (neg_exp)
            exp = -exp;
    }
    // "12e400" has two integer digits, so lead is 1 + 400 = 401 and the result is infinite.
    // "0.001e-400" has two zeros after the point, so lead is -3 - 400 = -403 and the result is
    // zero.
    lead = (int_digits > 0 ? int_digits - 1 : -(zeros_after_point + 1)) + exp;
    // The sign of lead is enough, as only values too large or too small for a double get here.
    const double magnitude = lead > 0 ? HUGE_VAL : 0.0;
    return negative ? -magnitude : magnitude;
}

// Numeric text as a float conversion takes it: white space around, a sign,
// digits with single underscores between them (any Unicode decimal digit),
// a fraction, an exponent; "inf", "infinity" and "nan" in any case.
std::optional<double> text_to_double(const QString &raw)
{
    // Rewrites the text into plain ASCII in out, dropping plus signs and underscores and mapping
    // other digits to 0..9, because from_chars takes none of these.
    const QString s = strip_white_space(raw);
    QByteArray out;
    out.reserve(s.size());
    qsizetype i = 0;
    const qsizetype n = s.size();
    auto sign = [&] {
        if (i < n && (s[i] == u'+' || s[i] == u'-')) {
            if (s[i] == u'-')
                out.append('-');
            ++i;
        }
    };
    // Digits with single underscores between them; false when none.
    auto digits = [&] {
        qsizetype count = 0;
        while (i < n) {
            const int d = s[i].digitValue();
            // digitValue also answers for characters such as a superscript two, so the category
            // has to be checked as well.
            if (d >= 0 && s[i].category() == QChar::Number_DecimalDigit) {
                out.append(char('0' + d));
                ++count;
                // An underscore is skipped only between two digits: "1_000" becomes "1000", while
                // "1__0" stops here and is refused as having text left over.
                ++i;
            } else if (s[i] == u'_' && count > 0 && i + 1 < n &&
                       s[i + 1].category() == QChar::Number_DecimalDigit) {
                ++i;
            } else {
                break;
            }
        }
        return count > 0;
    };
    sign();
    // Compared after the sign was taken, so "-inf" is recognised too.
    const QString rest = s.sliced(i).toLower();
    if (rest == QLatin1String("inf") || rest == QLatin1String("infinity") ||
        rest == QLatin1String("nan"))
        return std::nan(""); // not finite either way
    const bool int_part = digits();
    bool frac_part = false;
    if (i < n && s[i] == u'.') {
        ++i;
        out.append('.');
        frac_part = digits();
    }
    // A lone point or sign has no digits on either side and is no number.
    if (!int_part && !frac_part)
        return std::nullopt;
    // Fills in the missing side of the point: "5." becomes "5.0", ".5" becomes "0.5" and "-.5"
    // becomes "-0.5".
    if (out.endsWith('.'))
        out.append('0');
    if (out.startsWith('.') || out.startsWith("-."))
        out.insert(out.indexOf('.'), '0');
    if (i < n && (s[i] == u'e' || s[i] == u'E')) {
        ++i;
        out.append('e');
        sign();
        if (i < n && s[i] == u'+')
            ++i;
        if (!digits())
            return std::nullopt;
    }
    // Anything left over makes the whole text invalid, as in "1.5x".
    if (i != n)
        return std::nullopt;
    return decimal_to_double(out);
}

// A JSON value as far as the reader needs it.
struct Value {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0.0;
    // False for null, false, zero and empty strings, arrays or objects; true for the rest, NaN
    // included.
    bool truthy = false; // for "err"
    QString text;        // strings only
};

// parse_value calls itself once per nesting level, so this limit bounds the stack a line can use.
// The outermost value has depth 0.
constexpr int MAX_DEPTH = 500;

// A JSON text in the form common JSON readers accept: RFC 8259 plus the
// literals NaN, Infinity and -Infinity; duplicate keys: the last one counts.
class JsonLine {
public:
    // Only a view is kept, so the text must outlive this object.
    explicit JsonLine(QStringView s) : m_s(s) {}

    void parse_top(std::optional<Value> (&members)[4])
    {
        skip_ws();
        if (m_i >= m_s.size() || m_s[m_i] != u'{') {
            // A top-level value of another kind is still parsed to its end, so "[1," is reported
            // as invalid JSON and "[1]" as not being an object.
            Value v = parse_value(0, nullptr);
            (void)v;
            skip_ws();
            if (m_i < m_s.size())
                fail_at();
            throw ValueError(QStringLiteral("not a JSON object"));
        }
        parse_value(0, &members);
        skip_ws();
        // Text after the closing brace makes the line invalid.
        if (m_i < m_s.size())
            fail_at();
    }

private:
    [[noreturn]] void fail_at()
    {
        // Columns count UTF-16 units from 1, starting at the first character left after
        // parse_session_line trims the line.
        throw ValueError(QStringLiteral("invalid JSON at column %1").arg(m_i + 1));
    }

    void skip_ws()
    {
        while (m_i < m_s.size()) {
            const char16_t c = m_s[m_i].unicode();
            if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r')
                break;
            ++m_i;
        }
    }

    bool take(QLatin1StringView word)
    {
        // Only the start is compared; in "truex" the "x" stays behind and the caller refuses it as
        // neither separator nor end.
        if (m_s.sliced(m_i).startsWith(word)) {
            m_i += word.size();
            return true;
        }
        return false;
    }

    // `members`: when given, the value must be an object whose members
    // "ts", "src", "hex", "err" are stored there.
    Value parse_value(int depth, std::optional<Value> (*members)[4])
    {
        if (depth > MAX_DEPTH)
            throw ValueError(QStringLiteral("JSON nested too deeply"));
        skip_ws();
        if (m_i >= m_s.size())
            fail_at();
        Value v;
        const char16_t c = m_s[m_i].unicode();
        if (c == u'{') {
            ++m_i;
            v.kind = Value::Object;
            skip_ws();
            // The empty object is handled before the loop, because the loop demands a key each
            // time round; this is also why a comma before the closing brace fails.
            if (m_i < m_s.size() && m_s[m_i] == u'}') {
                ++m_i;
                return v;
            }
            for (;;) {
                skip_ws();
                if (m_i >= m_s.size() || m_s[m_i] != u'"')
                    fail_at();
                const QString key = parse_string();
                skip_ws();
                if (m_i >= m_s.size() || m_s[m_i] != u':')
                    fail_at();
                ++m_i;
                // Nested values get no members array, so a "ts" inside an inner object cannot
                // replace the outer one.
                Value member = parse_value(depth + 1, nullptr);
                if (members) {
                    static const char16_t *const names[4] = {u"ts", u"src", u"hex", u"err"};
                    for (int k = 0; k < 4; ++k)
                        if (key == QStringView(names[k]))
                            (*members)[k] = std::move(member);
                }
                v.truthy = true;
                skip_ws();
                if (m_i < m_s.size() && m_s[m_i] == u',') {
                    ++m_i;
                    continue;
                }
                if (m_i < m_s.size() && m_s[m_i] == u'}') {
                    ++m_i;
                    return v;
                }
                fail_at();
            }
        }
        if (c == u'[') {
            ++m_i;
            v.kind = Value::Array;
            skip_ws();
            if (m_i < m_s.size() && m_s[m_i] == u']') {
                ++m_i;
                return v;
            }
            for (;;) {
                // Elements are checked for syntax and then dropped, since no caller uses an
                // array's contents.
                parse_value(depth + 1, nullptr);
                v.truthy = true;
                skip_ws();
                if (m_i < m_s.size() && m_s[m_i] == u',') {
                    ++m_i;
                    continue;
                }
                if (m_i < m_s.size() && m_s[m_i] == u']') {
                    ++m_i;
                    return v;
                }
                fail_at();
            }
        }
        if (c == u'"') {
            v.kind = Value::String;
            v.text = parse_string();
            v.truthy = !v.text.isEmpty();
            return v;
        }
        if (take(QLatin1StringView("true"))) {
            v.kind = Value::Bool;
            v.boolean = v.truthy = true;
            return v;
        }
        if (take(QLatin1StringView("false"))) {
            v.kind = Value::Bool;
            return v;
        }
        if (take(QLatin1StringView("null")))
            return v;
        v.kind = Value::Number;
        // These literals are tried before parse_number, which would accept the minus of
        // "-Infinity" and then fail on the letter.
        if (take(QLatin1StringView("NaN"))) {
            v.number = std::nan("");
        } else if (take(QLatin1StringView("Infinity"))) {
            v.number = HUGE_VAL;
        } else if (take(QLatin1StringView("-Infinity"))) {
            v.number = -HUGE_VAL;
        } else {
            v.number = parse_number();
        }
        v.truthy = v.number != 0.0;
        return v;
    }

    double parse_number()
    {
        const qsizetype start = m_i;
        QByteArray text;
        auto digit = [&] { return m_i < m_s.size() && m_s[m_i] >= u'0' && m_s[m_i] <= u'9'; };
        if (m_i < m_s.size() && m_s[m_i] == u'-')
            ++m_i;
        if (!digit())
            fail_at();
        // A leading zero ends the integer part: "012" is read as 0, and the caller then refuses
        // the remaining "12".
        if (m_s[m_i] == u'0')
            ++m_i;
        else
            while (digit())
                ++m_i;
        if (m_i < m_s.size() && m_s[m_i] == u'.') {
            const qsizetype dot = m_i++;
            if (!digit()) {
                m_i = dot; // "1." : the number ends before the dot
            } else {
                while (digit())
                    ++m_i;
            }
        }
        if (m_i < m_s.size() && (m_s[m_i] == u'e' || m_s[m_i] == u'E')) {
            // An "e" without digits is given back like the dot above, so the caller reports the
            // error at that letter.
            const qsizetype e = m_i++;
            if (m_i < m_s.size() && (m_s[m_i] == u'+' || m_s[m_i] == u'-'))
                ++m_i;
            if (!digit())
                m_i = e;
            else
                while (digit())
                    ++m_i;
        }
        // The slice holds only ASCII characters that have passed the grammar above, as
        // decimal_to_double requires.
        return decimal_to_double(m_s.sliced(start, m_i - start).toLatin1());
    }

    QString parse_string()
    {
        ++m_i; // opening quote
        QString out;
        for (;;) {
            if (m_i >= m_s.size())
                throw ValueError(QStringLiteral("unterminated JSON string"));
            const char16_t c = m_s[m_i].unicode();
            if (c == u'"') {
                ++m_i;
                return out;
            }
            // JSON allows control characters in strings only as escapes, so a raw tab is refused
            // here.
            if (c < 0x20)
                throw ValueError(
                    QStringLiteral("control character in JSON string at column %1").arg(m_i + 1));
            if (c != u'\\') {
                out.append(QChar(c));
                ++m_i;
                continue;
            }
            ++m_i;
            if (m_i >= m_s.size())
                throw ValueError(QStringLiteral("unterminated JSON string"));
            const char16_t e = m_s[m_i].unicode();
            ++m_i;
            switch (e) {
            case u'"': out.append(u'"'); break;
            case u'\\': out.append(u'\\'); break;
            case u'/': out.append(u'/'); break;
            case u'b': out.append(u'\b'); break;
            case u'f': out.append(u'\f'); break;
            case u'n': out.append(u'\n'); break;
            case u'r': out.append(u'\r'); break;
            case u't': out.append(u'\t'); break;
            case u'u': {
                // All four digits must lie within the text before any is read.
                if (m_i + 4 > m_s.size())
                    fail_at();
                uint code = 0;
                for (qsizetype k = 0; k < 4; ++k) {
                    const char16_t h = m_s[m_i + k].unicode();
                    int d = -1;
                    if (h >= u'0' && h <= u'9')
                        d = h - u'0';
                    else if (h >= u'a' && h <= u'f')
                        d = h - u'a' + 10;
                    else if (h >= u'A' && h <= u'F')
                        d = h - u'A' + 10;
                    if (d < 0) {
                        // Moves to the offending digit so that the reported column points at it.
                        m_i += k;
                        fail_at();
                    }
                    code = code << 4 | uint(d);
                }
                m_i += 4;
                // Appends one UTF-16 unit. A character beyond U+FFFF arrives as two such escapes,
                // whose units form the pair in the string.
                out.append(QChar(char16_t(code)));
                break;
            }
            default:
                // Steps back onto the unknown escape letter, which was already passed, so the
                // column is right.
                --m_i;
                fail_at();
            }
        }
    }

    QStringView m_s;
    qsizetype m_i = 0;
};

double ts_value(const Value &v)
{
    // Stays empty for null, arrays, objects and strings that are no number; true and false count
    // as 1 and 0.
    std::optional<double> value;
    if (v.kind == Value::Number)
        value = v.number;
    else if (v.kind == Value::Bool)
        value = v.boolean ? 1.0 : 0.0;
    else if (v.kind == Value::String)
        value = text_to_double(v.text);
    if (!value)
        throw ValueError(QStringLiteral("'ts' is not a number"));
    // Also catches numbers too large for a double, such as 1e999, which were read as infinity.
    if (!std::isfinite(*value))
        throw ValueError(QStringLiteral("'ts' is not a finite number"));
    return *value;
}

// Pairs of hex digits; ASCII white space between pairs.
QByteArray hex_value(const Value &v)
{
    if (v.kind != Value::String)
        throw ValueError(QStringLiteral("'hex' is not a string"));
    auto nibble = [](char16_t c) -> int {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        return -1;
    };
    auto space = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
    const QString &s = v.text;
    QByteArray out;
    out.reserve(s.size() / 2);
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        // White space is skipped only where a pair may start: "0a 1b" is accepted, "0 a" fails at
        // position 1, counted from 0.
        if (space(s[i].unicode())) {
            ++i;
            continue;
        }
        const int hi = nibble(s[i].unicode());
        const int lo = i + 1 < n ? nibble(s[i + 1].unicode()) : -1;
        if (hi < 0 || lo < 0) {
            const qsizetype at = hi < 0 ? i : i + 1;
            // Only a last digit without a partner gets here: in "abc" the "c" is at 2, so at is 3,
            // the length.
            if (at >= n)
                throw ValueError(QStringLiteral("'hex' has an odd number of digits"));
            throw ValueError(
                QStringLiteral("'hex' holds a non-hexadecimal character at position %1").arg(at));
        }
        out.append(char(hi << 4 | lo));
        i += 2;
    }
    return out;
}

} // namespace

std::optional<SessionRecord> parse_session_line(QStringView line)
{
    qsizetype b = 0;
    qsizetype e = line.size();
    while (b < e && is_white_space(line[b]))
        ++b;
    while (e > b && is_white_space(line[e - 1]))
        --e;
    if (b == e)
        return std::nullopt;

    // The slots follow the name table in parse_value: 0 "ts", 1 "src", 2 "hex", 3 "err".
    std::optional<Value> members[4];
    JsonLine(line.sliced(b, e - b)).parse_top(members);

    SessionRecord rec;
    // An empty slot means the key is absent, and the message is then just its name. A JSON null
    // fills the slot and fails in ts_value instead.
    if (!members[0])
        throw ValueError(QStringLiteral("'ts'"));
    rec.wall_clock = ts_value(*members[0]);
    if (!members[1])
        throw ValueError(QStringLiteral("'src'"));
    const Value &src = *members[1];
    if (src.kind == Value::String && src.text == QLatin1String("rx"))
        rec.source = DataSource::RX;
    else if (src.kind == Value::String && src.text == QLatin1String("tx"))
        rec.source = DataSource::TX;
    else
        throw ValueError(QStringLiteral("'src' is neither \"rx\" nor \"tx\""));
    if (!members[2])
        throw ValueError(QStringLiteral("'hex'"));
    rec.data = hex_value(*members[2]);
    // "err" is optional and may be of any kind: false, 0 or an empty string leaves the flag unset,
    // a non-empty string sets it.
    rec.has_error = members[3] && members[3]->truthy;
    return rec;
}

} // namespace korvane
