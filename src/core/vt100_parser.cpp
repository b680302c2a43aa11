#include "core/vt100_parser.h"

#include <QString>

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace korvane {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;
constexpr char32_t ESC = 0x1B;
constexpr char32_t CAN = 0x18;
constexpr char32_t SUB = 0x1A;
constexpr char32_t BEL = 0x07;
constexpr char32_t ST_C1 = 0x9C;
constexpr qsizetype SHORT_ASCII = 16;

// DEC special graphics for 0x5F..0x7E.
constexpr char16_t DEC_GRAPHICS[32] = {
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B,
    0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C,
    0x2524, 0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
};

bool is_c1(char32_t cp)
{
    return cp >= 0x80 && cp <= 0x9F;
}

// A UTF-8 lead byte: continuation bytes to come (0 for a byte that starts
// no character), the mask of its bits, and the bounds of the first
// continuation byte.
struct Lead {
    quint8 need = 0;
    quint8 mask = 0;
    quint8 lower = 0x80;
    quint8 upper = 0xBF;
};

constexpr std::array<Lead, 256> LEADS = [] {
    std::array<Lead, 256> out{};
    for (int b = 0xC2; b <= 0xDF; ++b)
        out[size_t(b)] = {1, 0x1F};
    for (int b = 0xE0; b <= 0xEF; ++b)
        out[size_t(b)] = {2, 0x0F, quint8(b == 0xE0 ? 0xA0 : 0x80), quint8(b == 0xED ? 0x9F : 0xBF)};
    for (int b = 0xF0; b <= 0xF4; ++b)
        out[size_t(b)] = {3, 0x07, quint8(b == 0xF0 ? 0x90 : 0x80), quint8(b == 0xF4 ? 0x8F : 0xBF)};
    return out;
}();

// Characters gathered for print_run, handed on in runs of at most 256.
// The characters live in a buffer of the caller's: only the buffer's address
// reaches the listener, so the count can stay in a register while the run
// is filled.
using RunBuffer = std::array<char32_t, 256>;

class Run {
public:
    Run(ParserListener &listener, RunBuffer &chars) : m_listener(listener), m_chars(chars) {}
    void add(char32_t cp)
    {
        m_chars[size_t(m_count++)] = cp;
        if (m_count == int(m_chars.size()))
            flush();
    }
    // Adds cp only when keep; without a branch, for bytes dropped at random.
    void add_if(char32_t cp, bool keep)
    {
        m_chars[size_t(m_count)] = cp;
        m_count += int(keep);
        if (m_count == int(m_chars.size()))
            flush();
    }
    void flush()
    {
        if (m_count > 0)
            m_listener.print_run(m_chars.data(), m_count);
        m_count = 0;
    }

private:
    ParserListener &m_listener;
    RunBuffer &m_chars;
    int m_count = 0;
};

// One past the printable ASCII (0x20..0x7E) stretch that starts at p[from];
// sixteen bytes a step where the processor has SSE2, as text is mostly such
// stretches.
qsizetype printable_ascii_end(const quint8 *p, qsizetype from, qsizetype n)
{
    qsizetype j = from;
#ifdef __SSE2__
    const __m128i below_space = _mm_set1_epi8(0x1F);
    const __m128i del = _mm_set1_epi8(0x7F);
    for (; j + 16 <= n; j += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + j));
        // Signed: bytes from 0x80 up are negative, so this keeps 0x20..0x7F.
        const __m128i printable = _mm_andnot_si128(_mm_cmpeq_epi8(v, del), _mm_cmpgt_epi8(v, below_space));
        const unsigned mask = unsigned(_mm_movemask_epi8(printable));
        if (mask != 0xFFFF)
            return j + std::countr_one(mask);
    }
#endif
    while (j < n && p[j] >= 0x20 && p[j] < 0x7F)
        ++j;
    return j;
}

// Controls and DEL end a run of printable characters.
constexpr bool stops_run(quint8 byte)
{
    return byte < 0x20 || byte == 0x7F;
}

// What a byte that starts no sequence gives in a run: itself (printable
// ASCII) or U+FFFD.
constexpr char32_t lone(quint8 byte)
{
    return byte < 0x80 ? char32_t(byte) : REPLACEMENT;
}

} // namespace

bool ParserListener::ignores(char) const
{
    return false;
}

// Which pairs of a byte and the one after it leave the run's quick step:
// any next after a control or DEL that acts (the run stops there), and a
// continuation byte in range after a lead (a sequence starts). Other bytes
// give themselves (printable ASCII) or U+FFFD alone, and a control that does
// nothing here gives nothing: NUL and DEL, SO and SI (no character sets in
// UTF-8), CAN and SUB (already in the ground state), and those the listener
// ignores. Line noise has a control every eight bytes or so, and most of
// them would otherwise cut its runs short.
VT100Parser::VT100Parser(ParserListener &listener) : m_listener(listener)
{
    for (int b = 0; b < 256; ++b) {
        const quint8 byte = quint8(b);
        Sieve &sieve = m_sieve[size_t(b)];
        if (stops_run(byte)) {
            const bool passes = byte == 0 || byte == 0x7F || byte == 0x0E || byte == 0x0F || byte == CAN
                || byte == SUB || (byte != ESC && listener.ignores(char(byte)));
            sieve = passes ? Sieve{0, 0, 0} : Sieve{0, 1, 256};
        } else if (const Lead lead = LEADS[size_t(b)]; lead.need > 0) {
            sieve = {lead.lower, 1, quint16(lead.upper - lead.lower + 1)};
        }
    }
}

void ParserListener::print_run(const char32_t *text, qsizetype length)
{
    for (qsizetype i = 0; i < length; ++i) {
        if (text[i] < 0x7F) {
            const char c = char(text[i]);
            print_ascii(&c, 1);
        } else {
            print(text[i]);
        }
    }
}

// Ground state, UTF-8, no partial character: decodes printable characters
// from p as the byte-at-a-time path would (an ill-formed sequence gives one
// U+FFFD, a C1 control nothing) and hands them on as runs; a control that
// does nothing passes. Stops before a control that acts or a character cut
// off by the end of the data; gives the bytes consumed.
//
// Line noise is the case to be fast for: most bytes there give themselves or
// U+FFFD, so the loop tests each byte once, through the sieve, and leaves
// the rare sequence and the end of the run to the branch below.
qsizetype VT100Parser::decode_run(const quint8 *p, qsizetype n)
{
    RunBuffer chars;
    Run run(m_listener, chars);
    qsizetype i = 0;
    while (i + 1 < n) {
        const quint8 byte = p[i];
        const Sieve sieve = m_sieve[byte];
        if (quint8(p[i + 1] - sieve.from) >= sieve.width) {
            run.add_if(lone(byte), sieve.keep);
            ++i;
            continue;
        }
        if (stops_run(byte))
            break;
        const Lead lead = LEADS[byte];
        char32_t cp = byte & lead.mask;
        quint8 lower = lead.lower;
        quint8 upper = lead.upper;
        qsizetype j = i + 1;
        int need = lead.need;
        for (; need > 0 && j < n; --need, ++j) {
            if (p[j] < lower || p[j] > upper)
                break;
            cp = (cp << 6) | (p[j] & 0x3F);
            lower = 0x80;
            upper = 0xBF;
        }
        if (need > 0 && j == n)
            break; // cut off: the byte-at-a-time decoder keeps it
        if (need > 0)
            run.add(REPLACEMENT); // the byte that broke it is read afresh
        else if (!is_c1(cp))
            run.add(cp);
        i = j;
    }
    // The last byte has no next one to look at: a lead waits for more.
    if (i + 1 == n && !stops_run(p[i]) && LEADS[p[i]].need == 0) {
        run.add(lone(p[i]));
        ++i;
    }
    run.flush();
    return i;
}

// Ground state, one character per byte: the printable bytes from p through
// the character set in use, as runs (a C1 byte gives nothing). Stops before
// a control or DEL; gives the bytes consumed.
qsizetype VT100Parser::map_run(const quint8 *p, qsizetype n)
{
    RunBuffer chars;
    Run run(m_listener, chars);
    qsizetype i = 0;
    const char set = m_g[size_t(m_shift)];
    const bool plain = set != '0' && set != 'A'; // no byte of the run is mapped
    for (; i < n; ++i) {
        const quint8 byte = p[i];
        if (stops_run(byte))
            break;
        run.add_if(plain ? char32_t(byte) : mapped(byte), !is_c1(byte));
    }
    run.flush();
    return i;
}

void VT100Parser::feed(QByteArrayView data)
{
    feed_some(data, std::numeric_limits<qint64>::max());
}

qsizetype VT100Parser::feed_some(QByteArrayView data, qint64 work_limit)
{
    const auto *p = reinterpret_cast<const quint8 *>(data.data());
    const qsizetype n = data.size();
    qsizetype i = 0;
    while (i < n) {
        const quint8 byte = p[i];
        if (m_single_byte) {
            if (m_state == State::Ground) {
                const qsizetype used = map_run(p + i, n - i);
                i += used;
                if (used > 0)
                    continue;
            }
            code_point(byte);
            ++i;
            if (m_listener.work() >= work_limit)
                return i;
            continue;
        }
        if (m_need == 0) {
            if (m_state == State::Ground) {
                // Fast paths: a run of printable ASCII, or of text beyond
                // ASCII (line noise too), in the ground state.
                if (byte >= 0x20 && byte < 0x7F) {
                    qsizetype j = printable_ascii_end(p, i + 1, n);
                    // A few ASCII bytes amid noise or other text (a byte
                    // beyond ASCII or a control that passes next) ride along
                    // in that run; a long stretch is cheaper on its own.
                    if (j < n && (p[j] >= 0x80 || !m_sieve[p[j]].keep) && j - i < SHORT_ASCII)
                        j = i + decode_run(p + i, n - i);
                    else
                        m_listener.print_ascii(reinterpret_cast<const char *>(p + i), j - i);
                    i = j;
                    continue;
                }
                if (byte >= 0x80) {
                    const qsizetype used = decode_run(p + i, n - i);
                    i += used;
                    if (used > 0)
                        continue;
                    // A character cut off by the end of the data: kept below.
                }
            }
            if (byte < 0x80) {
                code_point(byte);
                if (m_listener.work() >= work_limit)
                    return i + 1;
            } else if (const Lead lead = LEADS[byte]; lead.need > 0) {
                m_need = lead.need;
                m_cp = byte & lead.mask;
                m_lower = lead.lower;
                m_upper = lead.upper;
            } else {
                code_point(REPLACEMENT);
            }
            ++i;
            continue;
        }
        if (byte < m_lower || byte > m_upper) {
            // The partial character ends here; this byte is read afresh.
            m_need = 0;
            code_point(REPLACEMENT);
            continue;
        }
        m_lower = 0x80;
        m_upper = 0xBF;
        m_cp = (m_cp << 6) | (byte & 0x3F);
        ++i;
        if (--m_need == 0)
            code_point(m_cp);
    }
    return n;
}

// C0 controls that act in every state; true when cp was consumed.
bool VT100Parser::control_anywhere(char32_t cp)
{
    if (cp == CAN || cp == SUB) {
        m_state = State::Ground;
        return true;
    }
    if (cp == ESC) {
        if (m_state == State::OscString)
            end_osc();
        enter_escape();
        return true;
    }
    return false;
}

void VT100Parser::code_point(char32_t cp)
{
    if (cp == 0 || cp == 0x7F)
        return;
    if (control_anywhere(cp))
        return;
    switch (m_state) {
    case State::Ground:
        ground(cp);
        return;
    case State::Escape:
    case State::EscapeIntermediate:
    case State::CharsetDesignate:
    case State::DecodingSwitch:
        escape(cp);
        return;
    case State::CsiEntry:
    case State::CsiParam:
    case State::CsiIntermediate:
    case State::CsiIgnore:
        csi(cp);
        return;
    case State::OscString:
    case State::IgnoreString:
        string_char(cp);
        return;
    }
}

void VT100Parser::ground(char32_t cp)
{
    if (cp < 0x20) {
        if (cp == 0x0E)
            m_shift = m_single_byte ? 1 : m_shift;
        else if (cp == 0x0F)
            m_shift = m_single_byte ? 0 : m_shift;
        else
            m_listener.execute(char(cp));
        return;
    }
    if (is_c1(cp))
        return;
    print_mapped(cp);
}

char32_t VT100Parser::mapped(char32_t cp) const
{
    if (m_single_byte && cp < 0x7F) {
        const char set = m_g[size_t(m_shift)];
        if (set == '0' && cp >= 0x5F)
            return DEC_GRAPHICS[cp - 0x5F];
        if (set == 'A' && cp == '#')
            return 0x00A3;
    }
    return cp;
}

void VT100Parser::print_mapped(char32_t cp)
{
    cp = mapped(cp);
    if (cp < 0x7F) {
        const char c = char(cp);
        m_listener.print_ascii(&c, 1);
        return;
    }
    m_listener.print(cp);
}

void VT100Parser::enter_escape()
{
    m_state = State::Escape;
    m_esc = EscSequence();
}

void VT100Parser::enter_csi()
{
    m_state = State::CsiEntry;
    m_csi = CsiSequence();
    m_param_started = false;
}

void VT100Parser::designate(char set)
{
    // Character sets only apply while decoding single bytes.
    if (m_single_byte)
        m_g[size_t(m_designating)] = set;
}

void VT100Parser::escape(char32_t cp)
{
    if (cp < 0x20) {
        m_listener.execute(char(cp)); // C0 controls act inside a sequence
        return;
    }
    if (cp >= 0x7F) {
        // Not part of any escape sequence: abandon it, read cp afresh.
        m_state = State::Ground;
        ground(cp);
        return;
    }
    const char c = char(cp);
    switch (m_state) {
    case State::CharsetDesignate:
        m_state = State::Ground;
        if (c >= 0x30)
            designate(c);
        else
            m_state = State::EscapeIntermediate; // multi-byte set names: consumed
        return;
    case State::DecodingSwitch:
        m_state = State::Ground;
        if (c == '@') {
            m_single_byte = true;
        } else if (c == 'G' || c == '8') {
            m_single_byte = false;
        } else if (c < 0x30) {
            m_state = State::EscapeIntermediate;
        }
        return;
    case State::EscapeIntermediate:
        if (c < 0x30) {
            m_esc.intermediate = c;
            return;
        }
        m_state = State::Ground;
        m_esc.final = c;
        m_listener.esc_dispatch(m_esc);
        return;
    default:
        break;
    }
    // State::Escape
    if (c < 0x30) {
        if (c == '(' || c == ')') {
            m_designating = c == '(' ? 0 : 1;
            m_state = State::CharsetDesignate;
        } else if (c == '%') {
            m_state = State::DecodingSwitch;
        } else {
            m_esc.intermediate = c;
            m_state = State::EscapeIntermediate;
        }
        return;
    }
    switch (c) {
    case '[':
        enter_csi();
        return;
    case ']':
        m_state = State::OscString;
        m_osc.clear();
        return;
    case 'P':
    case 'X':
    case '^':
    case '_':
        m_state = State::IgnoreString;
        return;
    case 'c':
        m_state = State::Ground;
        m_g = {{'B', 'B'}};
        m_shift = 0;
        m_listener.full_reset();
        return;
    default:
        m_state = State::Ground;
        m_esc.final = c;
        m_listener.esc_dispatch(m_esc);
        return;
    }
}

void VT100Parser::csi(char32_t cp)
{
    if (cp < 0x20) {
        m_listener.execute(char(cp));
        return;
    }
    if (cp >= 0x7F) {
        m_state = State::CsiIgnore;
        return;
    }
    const char c = char(cp);
    if (c >= 0x40) {
        const bool ignore = m_state == State::CsiIgnore;
        m_state = State::Ground;
        if (ignore)
            return;
        if (m_param_started || m_csi.count > 0) {
            // The last parameter, possibly empty, counts.
            if (m_csi.count < CsiSequence::MAX_PARAMS)
                ++m_csi.count;
            else
                m_csi.overflow = true;
        }
        m_csi.final = c;
        m_listener.csi_dispatch(m_csi);
        return;
    }
    if (m_state == State::CsiIgnore)
        return;
    if (c >= 0x20 && c < 0x30) {
        if (m_state != State::CsiIntermediate) {
            if (m_param_started || m_csi.count > 0) {
                if (m_csi.count < CsiSequence::MAX_PARAMS)
                    ++m_csi.count;
                else
                    m_csi.overflow = true;
            }
            m_param_started = false;
        }
        m_csi.intermediate = c;
        m_state = State::CsiIntermediate;
        return;
    }
    // 0x30..0x3F
    if (m_state == State::CsiIntermediate) {
        m_state = State::CsiIgnore;
        return;
    }
    if (c >= '<') {
        if (m_state == State::CsiEntry) {
            m_csi.marker = c;
            m_state = State::CsiParam;
        } else {
            m_state = State::CsiIgnore;
        }
        return;
    }
    if (c == ':') {
        m_state = State::CsiIgnore; // sub-parameters are not handled
        return;
    }
    m_state = State::CsiParam;
    if (c == ';') {
        if (m_csi.count < CsiSequence::MAX_PARAMS)
            ++m_csi.count;
        else
            m_csi.overflow = true;
        m_param_started = false;
        return;
    }
    // digit
    m_param_started = true;
    if (m_csi.count < CsiSequence::MAX_PARAMS) {
        quint32 &p = m_csi.params[size_t(m_csi.count)];
        p = std::min<quint32>(p * 10 + quint32(c - '0'), CsiSequence::MAX_PARAM);
    }
}

void VT100Parser::string_char(char32_t cp)
{
    if (cp == ST_C1) {
        if (m_state == State::OscString)
            end_osc();
        m_state = State::Ground;
        return;
    }
    if (m_state == State::IgnoreString)
        return;
    if (cp == BEL) {
        end_osc();
        m_state = State::Ground;
        return;
    }
    if (cp < 0x20)
        return;
    if (m_osc.size() >= MAX_OSC)
        return;
    if (cp < 0x80) {
        m_osc.append(char(cp));
    } else {
        const QByteArray utf8 = QString::fromUcs4(&cp, 1).toUtf8();
        if (m_osc.size() + utf8.size() <= MAX_OSC)
            m_osc.append(utf8);
    }
}

void VT100Parser::end_osc()
{
    m_listener.osc_dispatch(m_osc);
    m_osc.clear();
}

} // namespace korvane
