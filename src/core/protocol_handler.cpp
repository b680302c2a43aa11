/*
 * Turns typed text into framed packets and keeps the four-digit address that goes into them. The
 * framing table supplies the start and end bytes as well as the first address per variant; the
 * constructor copies those addresses into a map, and set_variant then loads the current name and
 * address from it. build_packet works from that current pair, while set_address changes both the
 * pair and the map. A typed line has to go to try_address_command before build_packet, which would
 * frame an address command like other text.
 */
#include "core/protocol_handler.h"

#include "core/errors.h"
#include "core/whitespace.h"

namespace korvane {

namespace {

struct Framing {
    QLatin1StringView name;
    quint8 start;
    quint8 end;
    QLatin1StringView default_address;
};

// The first entry doubles as the fallback of framing_of, so the order matters.
constexpr Framing FRAMING[] = {
    {QLatin1StringView("Quen"), 0x02, 0x03, QLatin1StringView("0001")},
    {QLatin1StringView("ZTN"), 0x21, 0x26, QLatin1StringView("0040")},
};

const Framing &framing_of(const QString &variant)
{
    for (const Framing &f : FRAMING)
        if (variant == f.name)
            return f;
    return FRAMING[0];
}

QString hex_escape(char32_t cp)
{
    const auto hex = [cp](QLatin1StringView prefix, int digits) {
        return prefix + QStringLiteral("%1").arg(uint(cp), digits, 16, QLatin1Char('0'));
    };
    if (cp <= 0xFF)
        return hex(QLatin1StringView("\\x"), 2);
    if (cp <= 0xFFFF)
        return hex(QLatin1StringView("\\u"), 4);
    return hex(QLatin1StringView("\\U"), 8);
}

// The text in quotes for a message, with control and invisible characters
// spelled out: single quotes, or double quotes when only a single quote occurs.
QString quoted(const QString &text)
{
    // A text with both kinds of quote gets single quotes, and its own single quotes are escaped
    // below.
    const QChar quote = (text.contains(QLatin1Char('\'')) && !text.contains(QLatin1Char('"')))
        ? QLatin1Char('"')
        : QLatin1Char('\'');
    QString out(quote);
    for (qsizetype i = 0; i < text.size();) {
        // next_code_point moves i on, so the slice from at to i copies a surrogate pair whole.
        const qsizetype at = i;
        const char32_t cp = next_code_point(text, i);
        if (cp == '\\' || cp == quote.unicode()) {
            out += QLatin1Char('\\');
            out += QChar(char16_t(cp));
        } else if (cp == '\t')
            out += QLatin1StringView("\\t");
        else if (cp == '\n')
            out += QLatin1StringView("\\n");
        else if (cp == '\r')
            out += QLatin1StringView("\\r");
        else if (!is_printable(cp))
            out += hex_escape(cp);
        else
            out += text.mid(at, i - at);
    }
    return out + quote;
}

} // namespace

FrameProtocol::FrameProtocol(const QString &variant)
{
    // The map must be filled before set_variant, which reads the current address from it.
    for (const Framing &f : FRAMING)
        m_addresses.insert(f.name, f.default_address);
    set_variant(variant);
}

void FrameProtocol::set_variant(const QString &variant)
{
    // Stores the table's name, not the argument, so an unknown name still finds an address in the
    // map.
    m_variant = framing_of(variant).name;
    m_address = m_addresses.value(m_variant);
}

bool FrameProtocol::set_address(const QString &addr)
{
    const QString trimmed = strip_white_space(addr);
    if (trimmed.size() != 4)
        return false;
    // Digits of other scripts fail this range test, which keeps the Latin-1 conversion in
    // build_packet lossless.
    for (QChar c : trimmed)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    m_address = trimmed;
    m_addresses.insert(m_variant, trimmed);
    return true;
}

int FrameProtocol::checksum(const QByteArray &payload)
{
    unsigned sum = 0;
    for (char c : payload)
        sum += quint8(c);
    // The result lies in 128..255, so it cannot equal a start or end byte of the table. For
    // "0001A" the sum is 258, 258 AND 127 is 2, and the result is 130.
    return int((sum & 127u) | 128u);
}

QByteArray FrameProtocol::build_packet(const QString &user_input) const
{
    QByteArray body = m_address.toLatin1();
    body.reserve(body.size() + user_input.size());
    for (QChar c : user_input) {
        if (c.unicode() > 0x7F)
            throw ValueError(m_variant + QLatin1StringView(" protocol input must be ASCII: ")
                             + quoted(user_input));
        body.append(char(c.unicode()));
    }
    const Framing &framing = framing_of(m_variant);
    QByteArray packet;
    // Three more bytes: start, checksum and end. The checksum covers address and text, not the
    // framing bytes.
    packet.reserve(body.size() + 3);
    packet.append(char(framing.start));
    packet.append(body);
    packet.append(char(checksum(body)));
    packet.append(char(framing.end));
    return packet;
}

std::optional<QString> FrameProtocol::try_address_command(const QString &text)
{
    const QString trimmed = strip_white_space(text);
    if (!trimmed.toUpper().startsWith(QLatin1StringView("+ADDRESS=")))
        return std::nullopt;
    const QString part = strip_white_space(trimmed.mid(trimmed.indexOf(QLatin1Char('=')) + 1));
    if (set_address(part))
        return m_variant + QLatin1StringView(" address set to ") + m_address;
    // A bad address also yields a reply, so the mistyped command is not sent as data.
    return QLatin1StringView("Invalid address: ") + quoted(part)
        + QLatin1StringView(" (must be 4 digits, 0000-9999)");
}

} // namespace korvane
