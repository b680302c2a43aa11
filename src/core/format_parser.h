#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace korvane {

// Typed text to bytes. Mixed-format text is bare text with format blocks
// h[..] (hex bytes), a[..] (ASCII text), d[..] (decimal bytes) and b[..]
// (eight binary digits a byte); bare text is read in the default mode
// "ASC", "HEX", "DEC" or "BIN". Every failure throws ValueError with the
// user-facing message; a line converts whole or not at all.
QByteArray parse_mixed_format(const QString &text,
                              const QString &default_mode = QStringLiteral("ASC"));

// One format block as the parser sees it: a lower-case specifier at the start,
// after white space or after "]", then "[" and everything up to the next "]".
struct FormatBlock {
    qsizetype start = 0; // QString index of the specifier
    qsizetype end = 0;   // QString index just past the "]"
    QChar specifier;     // 'h', 'a', 'd' or 'b'
    QString content;     // between the brackets, unstripped
};

// The blocks of a text, left to right, without overlap.
QList<FormatBlock> find_format_blocks(const QString &text);
// Whether the text holds at least one format block anywhere.
bool has_format_block(const QString &text);

// One step of a CMD line: name "dtr", "rts" (value 0 or 1) or "wait"
// (milliseconds, 0 or more; a value beyond qint64 is held at its maximum).
struct Command {
    QString name;
    qint64 value = 0;
    friend bool operator==(const Command &, const Command &) = default;
};

// ";"-separated name=value commands, names in any case. Throws ValueError.
QList<Command> parse_cmd(const QString &text);

} // namespace korvane
