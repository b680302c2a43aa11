#pragma once

// Byte decoder and escape-sequence parser of the VT100 terminal.
//
// Bytes are decoded as UTF-8 (or, after ESC % @, one character per byte) and
// run through the DEC/ANSI parser state machine: ground, escape, CSI
// entry/param/intermediate/ignore, OSC string and the ignored DCS/SOS/PM/APC
// strings. Both the decoder and the machine keep their state between feed()
// calls, so any chunking of a stream gives the same actions. Recognised
// pieces go to a ParserListener; the parser knows nothing of the screen.
//
// Bounds on untrusted input: parameters saturate at MAX_PARAM, at most
// MAX_PARAMS are kept, an OSC string keeps at most MAX_OSC bytes and the
// other strings are consumed without storing anything.

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <array>

namespace korvane {

struct CsiSequence {
    static constexpr int MAX_PARAMS = 32;
    static constexpr quint32 MAX_PARAM = 65535;

    std::array<quint32, MAX_PARAMS> params{}; // missing ones are 0
    int count = 0;          // parameters kept ("CSI m" has none, "CSI ;m" two)
    bool overflow = false;  // more than MAX_PARAMS were given
    char marker = 0;        // private marker '<', '=', '>' or '?', else 0
    char intermediate = 0;  // last intermediate byte (0x20..0x2F), else 0
    char final = 0;         // 0x40..0x7E

    // Parameter i, or fallback when it is missing or 0.
    quint32 arg(int i, quint32 fallback) const
    {
        return (i < count && params[size_t(i)] != 0) ? params[size_t(i)] : fallback;
    }
};

struct EscSequence {
    char intermediate = 0; // e.g. '#' in ESC # 8, else 0
    char final = 0;
};

class ParserListener {
public:
    virtual ~ParserListener() = default;
    // A run of printable ASCII (0x20..0x7E), no charset mapping needed.
    virtual void print_ascii(const char *text, qsizetype length) = 0;
    // Any other printable character (C1 code points never arrive here).
    virtual void print(char32_t ch) = 0;
    // A run of characters each of which print_ascii (below 0x7F) or print
    // would take; the default hands them on one at a time.
    virtual void print_run(const char32_t *text, qsizetype length);
    // A C0 control other than NUL, ESC, SO, SI, CAN and SUB.
    virtual void execute(char control) = 0;
    // Whether execute(control) does nothing. The parser then lets the
    // control pass inside a run of text instead of ending the run there;
    // it asks once, when it is made.
    virtual bool ignores(char control) const;
    virtual void esc_dispatch(const EscSequence &seq) = 0;
    virtual void csi_dispatch(const CsiSequence &seq) = 0;
    // Payload between ESC ] and its terminator, at most MAX_OSC bytes of it.
    virtual void osc_dispatch(QByteArrayView payload) = 0;
    // ESC c: the parser has already reset its character sets.
    virtual void full_reset() = 0;

    // Cells the listener has written or erased in bulk so far. A few bytes
    // can rewrite a whole screen, so a caller that must stay responsive
    // feeds up to a limit of this instead of a number of bytes.
    qint64 work() const { return m_work; }

protected:
    qint64 m_work = 0;
};

class VT100Parser {
public:
    static constexpr qsizetype MAX_OSC = 4096;

    explicit VT100Parser(ParserListener &listener);

    void feed(QByteArrayView data);
    // As feed(), but stops after the control or sequence that brings the
    // listener's work() to `work_limit`; returns the bytes taken. The rest
    // may follow in later calls.
    qsizetype feed_some(QByteArrayView data, qint64 work_limit);

    bool single_byte() const { return m_single_byte; }

private:
    enum class State : quint8 {
        Ground,
        Escape,
        EscapeIntermediate,
        CharsetDesignate, // after ESC ( or ESC ): the next byte names the set
        DecodingSwitch,   // after ESC %
        CsiEntry,
        CsiParam,
        CsiIntermediate,
        CsiIgnore,
        OscString,
        IgnoreString, // DCS, SOS, PM, APC: consumed to their end
    };

    void code_point(char32_t cp);
    qsizetype decode_run(const quint8 *p, qsizetype n);
    qsizetype map_run(const quint8 *p, qsizetype n);
    char32_t mapped(char32_t cp) const; // through the character set in use
    void ground(char32_t cp);
    void escape(char32_t cp);
    void csi(char32_t cp);
    void string_char(char32_t cp);
    void print_mapped(char32_t cp);
    bool control_anywhere(char32_t cp);
    void enter_escape();
    void enter_csi();
    void end_osc();
    void designate(char set);
    void emit_replacement_for_partial();

    // How a byte, with the one after it, takes part in a run of text (see
    // decode_run): the pair leaves the run's quick step when (next - from)
    // as a byte is below width; in the quick step the byte gives a
    // character unless keep is 0.
    struct Sieve {
        quint8 from = 0;
        quint8 keep = 1;
        quint16 width = 0;
    };

    ParserListener &m_listener;
    std::array<Sieve, 256> m_sieve;
    State m_state = State::Ground;

    // UTF-8 decoder
    bool m_single_byte = false;
    char32_t m_cp = 0;
    int m_need = 0;        // continuation bytes still expected
    quint8 m_lower = 0x80; // bounds of the next continuation byte
    quint8 m_upper = 0xBF;

    // Character sets (single-byte decoding only)
    std::array<char, 2> m_g{{'B', 'B'}}; // G0, G1 designations
    int m_shift = 0;                     // 0: G0 (SI), 1: G1 (SO)
    int m_designating = 0;               // which G set ESC ( / ESC ) names

    CsiSequence m_csi;
    bool m_param_started = false;
    EscSequence m_esc;
    QByteArray m_osc;
};

} // namespace korvane
