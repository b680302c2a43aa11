#pragma once

// The reference for the VT100 screen's run paths: a parser listener that
// hands every character to the screen on its own (print_ascii and print of
// one character), as the byte-at-a-time parser once did.

#include "core/vt100_screen.h"

namespace korvane::test {

class OneAtATime : public ParserListener {
public:
    explicit OneAtATime(Screen &screen) : m_screen(screen) {}
    void print_ascii(const char *text, qsizetype length) override
    {
        for (qsizetype i = 0; i < length; ++i)
            m_screen.print_ascii(text + i, 1);
    }
    void print(char32_t ch) override { m_screen.print(ch); }
    void execute(char control) override { m_screen.execute(control); }
    void esc_dispatch(const EscSequence &seq) override { m_screen.esc_dispatch(seq); }
    void csi_dispatch(const CsiSequence &seq) override { m_screen.csi_dispatch(seq); }
    void osc_dispatch(QByteArrayView payload) override { m_screen.osc_dispatch(payload); }
    void full_reset() override { m_screen.full_reset(); }

private:
    Screen &m_screen;
};

} // namespace korvane::test
