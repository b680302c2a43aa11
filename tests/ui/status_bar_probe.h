/*
 * Lets tests read the status bar's three labels, as text or as the widgets themselves, through a
 * struct that only refers to the bar, which must therefore outlive it.
 */
#pragma once

// Test access to the status bar's labels.

#include "ui/status_bar.h"

#include <QLabel>

namespace korvane {

struct StatusBarProbe {
    StatusBar &bar;
    QString buffer() const { return bar._buffer_label->text(); }
    QString history() const { return bar._history_label->text(); }
    QString connection() const { return bar._connection_label->text(); }
    QLabel *buffer_label() const { return bar._buffer_label; }
    QLabel *history_label() const { return bar._history_label; }
    QLabel *connection_label() const { return bar._connection_label; }
};

} // namespace korvane
