/*
 * Turns typed text into bytes, and command text such as "dtr=1; wait=500" into name and value
 * pairs. parse_mixed_format cuts its text at the blocks find_format_blocks reports, converts each
 * block by its letter and the text between them by the default mode, and joins the results in text
 * order. Hex, decimal and command numbers go through parse_integer for their grammar and then a
 * separate range check, so the two mistakes get different messages. Bad input leaves through fail
 * as a ValueError, so a caller gets a complete result or none.
 */
#include "core/format_parser.h"

#include "core/errors.h"
#include "core/whitespace.h"

#include <QStringList>

#include <limits>
#include <optional>

namespace korvane {

namespace {

// An integer of any size as typed in the input grammar: sign and digits in
// the base it was typed in, without leading zeros ("0" for zero). Kept as
// text, so reading it and judging its range cost time linear in its digits.
struct BigInteger {
    // Never set for zero: parse_integer clears it, so "-0" passes the range checks as 0.
    bool negative = false;
    QString digits;
    int base = 10;

    // Plain digits with a "-" when negative; the value in decimal for base 10.
    QString text() const { return negative ? QLatin1Char('-') + digits : digits; }
    // The value when it lies in 0..limit (limit below 2^31).
    std::optional<int> small_value(int limit) const
    {
        // Eight digits of base 16 or less stay below 2^32.
        if (negative || digits.size() > 8)
            return std::nullopt;
        const qint64 v = digits.toLongLong(nullptr, base);
        return v <= limit ? std::optional<int>(int(v)) : std::nullopt;
    }
};

// The start value 99 lies above the bases used here, so a character that is no ASCII letter or
// digit ends as -1, just as "g" (16) does in base 16.
int digit_value(QChar c, int base)
{
    const char16_t u = c.unicode();
    int v = 99;
    if (u >= '0' && u <= '9')
        v = u - '0';
    else if (u >= 'a' && u <= 'z')
        v = u - 'a' + 10;
    else if (u >= 'A' && u <= 'Z')
        v = u - 'A' + 10;
    return v < base ? v : -1;
}

// Optional sign, then digits of the base with single "_" between digits.
std::optional<BigInteger> parse_integer(const QString &text, int base)
{
    qsizetype i = 0;
    BigInteger result;
    result.base = base;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        result.negative = text[i] == QLatin1Char('-');
        ++i;
    }
    // Kept apart from result.digits, which stays empty while leading zeros are dropped. "-0_07" in
    // base 10 ends as negative with digits "7".
    bool any_digit = false;
    bool after_underscore = false;
    result.digits.reserve(text.size() - i);
    for (; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('_')) {
            // Refuses an underscore before the first digit or straight after another one.
            if (!any_digit || after_underscore)
                return std::nullopt;
            after_underscore = true;
            continue;
        }
        if (digit_value(text[i], base) < 0)
            return std::nullopt;
        any_digit = true;
        after_underscore = false;
        // Leading zeros are dropped as they come.
        if (!result.digits.isEmpty() || text[i] != QLatin1Char('0'))
            result.digits += text[i].toLower();
    }
    // Catches empty text, a lone sign and a trailing underscore.
    if (!any_digit || after_underscore)
        return std::nullopt;
    if (result.digits.isEmpty()) {
        result.digits = QStringLiteral("0");
        result.negative = false;
    }
    return result;
}

// Being noreturn, it lets callers use an optional's value right after the check that calls it.
[[noreturn]] void fail(const QString &message)
{
    throw ValueError(message);
}

// Pads to at least four hex digits: 0xE9 gives "U+00E9", 0x1F600 gives "U+1F600".
QString code_point_name(char32_t cp)
{
    return QStringLiteral("U+%1").arg(uint(cp), 4, 16, QLatin1Char('0')).toUpper();
}

QByteArray parse_ascii_block(const QString &content)
{
    QByteArray out;
    out.reserve(content.size());
    qsizetype position = 0; // in code points
    // The loop header steps only the position; i moves through next_code_point. A surrogate pair
    // therefore counts as one position in the messages.
    for (qsizetype i = 0; i < content.size(); ++position) {
        const char32_t cp = next_code_point(content, i);
        if (cp < 0x80) {
            out.append(char(cp));
            continue;
        }
        // Name the first non-ASCII character, or the whole run it starts.
        qsizetype last = position;
        // Extends last over the non-ASCII characters that follow. In "aé€b" the failure starts at
        // position 1 and the message names positions 1-2; in "aéb" last stays 1 and the character
        // itself is named.
        for (qsizetype j = i; j < content.size(); ++last) {
            if (next_code_point(content, j) < 0x80)
                break;
            i = j;
        }
        const QString description =
            last == position
                ? QStringLiteral("cannot encode character %1 in position %2: not in range 0-127")
                      .arg(code_point_name(cp))
                      .arg(position)
                : QStringLiteral("cannot encode characters in positions %1-%2: not in range 0-127")
                      .arg(position)
                      .arg(last);
        fail(QStringLiteral("Non-ASCII character in a[] block: ") + description);
    }
    return out;
}

QByteArray parse_hex_block(const QString &content)
{
    QByteArray out;
    for (const QString &token : split_white_space(content)) {
        if (code_point_count(token) > 2)
            fail(QStringLiteral("Invalid hex value '%1': must be 1-2 hex digits (00-FF)").arg(token));
        const auto value = parse_integer(token, 16);
        if (!value)
            fail(QStringLiteral("Invalid hex value '%1': not a valid hexadecimal number").arg(token));
        // Two characters cannot exceed FF, so what fails here is a negative value such as "-5".
        const auto byte = value->small_value(255);
        if (!byte)
            fail(QStringLiteral("Hex value '%1' out of range: must be 00-FF").arg(token));
        out.append(char(*byte));
    }
    return out;
}

QByteArray parse_decimal_block(const QString &content)
{
    QByteArray out;
    for (const QString &token : split_white_space(content)) {
        const auto value = parse_integer(token, 10);
        if (!value)
            fail(QStringLiteral("Invalid decimal value '%1': not a valid integer").arg(token));
        // Length is free here: "007" gives byte 7, while "256" and "-1" parse as integers and are
        // refused by this range check.
        const auto byte = value->small_value(255);
        if (!byte)
            fail(QStringLiteral("Decimal value %1 out of range: must be 0-255").arg(value->text()));
        out.append(char(*byte));
    }
    return out;
}

QByteArray parse_binary_block(const QString &content)
{
    QByteArray out;
    for (const QString &token : split_white_space(content)) {
        int byte = 0;
        bool valid = token.size() == 8;
        // Testing valid first keeps the indexing inside a token of exactly eight characters. The
        // leftmost digit is the highest bit: "01000001" gives 65.
        for (qsizetype i = 0; valid && i < 8; ++i) {
            valid = token[i] == QLatin1Char('0') || token[i] == QLatin1Char('1');
            byte = byte * 2 + (token[i] == QLatin1Char('1'));
        }
        if (!valid)
            fail(QStringLiteral(
                     "Invalid binary value '%1': must be exactly 8 binary digits (e.g. 01010101)")
                     .arg(token));
        out.append(char(byte));
    }
    return out;
}

using BlockParser = QByteArray (*)(const QString &);

// The null result doubles as the test for a block letter in find_format_blocks. Case matters, so
// "H[41]" opens no block.
BlockParser parser_for(QChar specifier)
{
    switch (specifier.unicode()) {
    case u'h':
        return &parse_hex_block;
    case u'a':
        return &parse_ascii_block;
    case u'd':
        return &parse_decimal_block;
    case u'b':
        return &parse_binary_block;
    default:
        return nullptr;
    }
}

QByteArray parse_bare_text(const QString &text, QChar mode_key)
{
    // Spaces around bare text are dropped even in ASC mode, while those inside it stay. Spaces at
    // the edges of an a[] block are kept, since its content does not pass through here.
    const QString stripped = strip_white_space(text);
    if (stripped.isEmpty())
        return {};
    return parser_for(mode_key)(stripped);
}

// Where a block may open: the start, or after white space or "]".
bool may_open_block(const QString &text, qsizetype i)
{
    // The i == 0 test must come first, or text[i - 1] would read before the start. "h[41]h[42]" is
    // two blocks, but the "a[" in "data[0]" opens none.
    return i == 0 || is_white_space(text[i - 1]) || text[i - 1] == QLatin1Char(']');
}

} // namespace

QList<FormatBlock> find_format_blocks(const QString &text)
{
    QList<FormatBlock> blocks;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i + 2 < n; ++i) {
        if (!parser_for(text[i]) || text[i + 1] != QLatin1Char('[') || !may_open_block(text, i))
            continue;
        // The first "]" closes the block, with no nesting: "a[x[1]]" holds "x[1" and leaves the
        // last "]" as bare text.
        const qsizetype close = text.indexOf(QLatin1Char(']'), i + 2);
        if (close < 0)
            break; // no later block can close either
        blocks.append({i, close + 1, text[i], text.mid(i + 2, close - i - 2)});
        i = close; // the loop steps past the "]"
    }
    return blocks;
}

bool has_format_block(const QString &text)
{
    return !find_format_blocks(text).isEmpty();
}

QByteArray parse_mixed_format(const QString &text, const QString &default_mode)
{
    const QString mode = default_mode.toUpper();
    static const QStringList modes{QStringLiteral("ASC"), QStringLiteral("BIN"),
                                   QStringLiteral("DEC"), QStringLiteral("HEX")};
    // Pairs by index with the list above: HEX is at 3 and gives "h". Reordering one without the
    // other would pick the wrong parser.
    static const QString mode_keys = QStringLiteral("abdh"); // in the order of `modes`
    const qsizetype mode_index = modes.indexOf(mode);
    if (mode_index < 0)
        fail(QStringLiteral("Unknown default mode '%1': expected one of ['ASC', 'BIN', 'DEC', 'HEX']")
                 .arg(mode));
    const QChar mode_key = mode_keys[mode_index];

    QByteArray result;
    qsizetype last_end = 0;
    // In ASC mode "AT h[0D 0A]" gives the two bytes of "AT", then 0D 0A.
    for (const FormatBlock &block : find_format_blocks(text)) {
        result += parse_bare_text(text.mid(last_end, block.start - last_end), mode_key);
        result += parser_for(block.specifier)(block.content);
        last_end = block.end;
    }
    // The text after the last block, or the whole text when there is no block.
    result += parse_bare_text(text.mid(last_end), mode_key);
    return result;
}

QList<Command> parse_cmd(const QString &text)
{
    QList<Command> commands;
    for (const QString &piece : text.split(QLatin1Char(';'))) {
        const QString segment = strip_white_space(piece);
        // Lets a trailing or doubled ";" pass.
        if (segment.isEmpty())
            continue;
        const qsizetype eq = segment.indexOf(QLatin1Char('='));
        if (eq < 0)
            fail(QStringLiteral("Invalid command '%1': expected format 'name=value'").arg(segment));
        const QString name = strip_white_space(segment.left(eq)).toLower();
        const QString raw_value = strip_white_space(segment.mid(eq + 1));
        const bool is_line = name == QLatin1String("dtr") || name == QLatin1String("rts");
        if (!is_line && name != QLatin1String("wait"))
            fail(QStringLiteral("Unknown command '%1': expected 'dtr', 'rts', or 'wait'").arg(name));
        const auto value = parse_integer(raw_value, 10);
        if (!value)
            fail(QStringLiteral("Invalid value '%1' for command '%2': must be an integer")
                     .arg(raw_value, name));
        const std::optional<int> small = value->small_value(1);
        if (is_line && !small)
            fail(QStringLiteral("Value for '%1' must be 0 or 1, got %2").arg(name, value->text()));
        // Only wait can get here with a negative value; dtr and rts have already failed the 0 or 1
        // check.
        if (value->negative)
            fail(QStringLiteral("Wait duration must be non-negative, got %1").arg(value->text()));
        // A wait too large for qint64 is held at the largest value instead of being refused.
        bool fits = false;
        const qint64 v = value->digits.toLongLong(&fits); // base 10
        commands.append({name, fits ? v : std::numeric_limits<qint64>::max()});
    }
    return commands;
}

} // namespace korvane
