#pragma once

// The saved output file's text form: one line per received chunk, an
// optional local clock time "[HH:MM:SS.mmm] ", then the bytes as upper-case
// hex pairs joined by the separator (empty: one blank), then a line feed.
// Pure functions; no files, no widgets.

#include "core/data_buffer.h"

#include <QByteArray>
#include <QString>

namespace korvane {

// The raw form (bytes back to back) is written only for exactly "Raw"
// without time stamps; everything else is the text form.
bool saved_output_is_raw(const QString &save_format, bool save_timestamps);

// Local time of a wall clock as HH:MM:SS.mmm: rounded to whole microseconds
// (halves to even), then cut to milliseconds, so x.9999996 shows the next
// second with ".000". A time that cannot be shown gives "--:--:--.---".
QByteArray saved_output_clock(double wall_clock);

// Appends one chunk's line; `separator` is the UTF-8 of save_separator
// (empty: one blank).
void append_saved_output_line(QByteArray &out, const DataEntry &entry, bool timestamps,
                              const QByteArray &separator);

} // namespace korvane
