#pragma once

// What the files of MainWindow share; not for other users of the window.

#include <QString>

#include <array>

namespace korvane::detail {

inline const QString WINDOW_TITLE = QStringLiteral("Korvane 1.5.0");
inline constexpr int MIN_WIDTH = 800;
inline constexpr int MIN_HEIGHT = 500;
inline constexpr int STATUS_MESSAGE_MS = 5000;

// The Buffer size entries in menu order: label and KB value (0: no cap).
struct BufferChoice {
    const char *label;
    qint64 kb;
};
inline constexpr std::array<BufferChoice, 8> BUF_CHOICES{{
    {"1 MB", 1024},
    {"2 MB", 2048},
    {"5 MB", 5120},
    {"10 MB (default)", 10240},
    {"20 MB", 20480},
    {"50 MB", 51200},
    {"100 MB", 102400},
    {"Unlimited", 0},
}};
inline constexpr qint64 DEFAULT_BUFFER_KB = 10240;

inline constexpr int MIN_FONT_SIZE = 6;
inline constexpr int MAX_FONT_SIZE = 20;

// A peer's words can carry terminal escape sequences: control characters
// become \xNN (\n, \r, \t by name) before they reach a terminal.
QString escape_controls(const QString &text);

// "  |  Server: N viewer(s)", appended to the connection text while a relay
// server runs.
QString server_status_part(int viewers);

} // namespace korvane::detail
