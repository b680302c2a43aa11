#pragma once

// Windows-1252, which Qt's core converters do not offer: the sequence file
// reader falls back to it for files written on Windows.

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace korvane {

// Decodes strictly: nothing when the bytes hold one of the five values the
// character set leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D).
std::optional<QString> decode_windows1252(QByteArrayView bytes);

} // namespace korvane
