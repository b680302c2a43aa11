#pragma once

// The window's status bar: received-buffer usage and input-history position
// as normal labels (a status message hides them while it shows), the link
// state as a permanent label at the right end. It only formats what the
// window hands it and never decides when it is refreshed. Interface thread
// only.

#include <QStatusBar>
#include <QString>

#include <optional>

class QLabel;

namespace korvane {

class StatusBar : public QStatusBar {
    Q_OBJECT

public:
    explicit StatusBar(QWidget *parent = nullptr);

    // "Buffer: {used} KB / {max} KB", or "... / unlimited" for a cap of 0
    // or less; KB figures rounded half to even, never clamped to the cap.
    void update_buffer_usage(qint64 used_bytes, qint64 max_bytes);
    void update_history(qint64 pos, qint64 total);
    // "Connected to {info}" when connected with a non-empty info, else
    // "Not connected".
    void update_connection(bool connected_or_info,
                           const std::optional<QString> &info = std::nullopt);

private:
    friend struct StatusBarProbe; // test access to the labels

    QLabel *_buffer_label;
    QLabel *_history_label;
    QLabel *_connection_label;
};

} // namespace korvane
