#pragma once

// The control strip above the received data: byte counters with resets, the
// four modem-line lamps, the terminal mode, the line-break rules, the receive
// formats, clear, save, autoscroll and the time-stamp switch.
//
// It owns no data and calls nobody: every control change leaves as a signal
// that the main window routes, and the window drives the counters, lamps and
// settings through the public methods. Construction wires the controls last,
// so building the strip emits nothing. set_from_config sets the controls with
// their signals live, so a loaded value travels the same road as a click.
// Interface thread only.

#include "core/config.h"

#include <QMap>
#include <QString>
#include <QVariantMap>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace korvane {

namespace detail {

// A 14 x 14 lamp for one modem status line, painted in the theme's led_on or
// led_off colour fetched at every paint (no copy kept, so a theme switch
// shows at the next repaint). The line's name is its tooltip.
class StatusLed : public QWidget {
    Q_OBJECT

public:
    explicit StatusLed(const QString &label, QWidget *parent = nullptr);

    // Repaints only on a real change.
    void set_active(bool active);
    bool is_active() const { return _on; }
    QString label() const { return _label; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _on = false;
    QString _label;
};

} // namespace detail

class OutputToolbar : public QWidget {
    Q_OBJECT

public:
    explicit OutputToolbar(QWidget *parent = nullptr);

    // Counters show the count as plain decimal digits.
    void update_rx_count(qint64 count);
    void update_tx_count(qint64 count);

    // Line name ("CTS", "DSR", "RI", "DCD") to asserted; a missing name is
    // off, other keys are ignored. Takes a link's status_lines_changed.
    void update_status_lines(const QVariantMap &status);

    // "ASCII", "HEX", "DEC", "BIN" to the check state of their boxes.
    FormatMap get_receive_formats() const;

    // The custom terminator field, blanks at both ends removed.
    QString newline_custom_text() const;

    // Loads the line-break rules, receive formats and autoscroll with the
    // controls' signals live: every real change is reported as a click is.
    void set_from_config(const ZiltaConfig &config);

    // Follows a view's own autoscroll switch without reporting it back.
    void set_autoscroll_checked(bool checked);

    // Read by the window when it gathers the settings.
    QString newline_at_text() const;        // "None", "CR", ... "Custom"
    bool newline_before_char_checked() const;
    int newline_interval_value() const;     // 0 = off
    int newline_pause_value() const;        // ms, 0 = off
    bool show_newline_chars_checked() const;
    bool autoscroll_checked() const;

signals:
    void clear_received();
    void format_changed(const korvane::FormatMap &formats);
    // The combo's text, and whether it is other than "None".
    void newline_at_changed(const QString &selection, bool enabled);
    void newline_interval_changed(int chars);
    void newline_pause_changed(int ms);
    void autoscroll_changed(bool enabled);
    void show_timestamp_changed(bool show);
    void show_newline_chars_changed(bool show);
    void newline_before_char_changed(bool before);
    void save_output_requested();
    // "off", "strip" or "vt100".
    void terminal_mode_changed(const QString &mode);
    // Sent after the counter already shows 0.
    void rx_count_reset();
    void tx_count_reset();

private:
    friend struct OutputToolbarProbe; // test access to the controls

    void _setup_ui();
    void _connect_signals();

    void _on_newline_at_selection(const QString &text);
    void _emit_newline_at();
    void _emit_format_changed();
    void _on_rx_reset_clicked();
    void _on_tx_reset_clicked();

    QLabel *_rx_count_label = nullptr;
    QPushButton *_rx_reset_btn = nullptr;
    QLabel *_tx_count_label = nullptr;
    QPushButton *_tx_reset_btn = nullptr;
    // Keys in line order; QMap would sort them, so a small ordered list.
    QList<QPair<QString, detail::StatusLed *>> _leds;
    QComboBox *_terminal_mode_combo = nullptr;
    QCheckBox *_show_nl_chars_check = nullptr;
    QSpinBox *_nl_interval_spin = nullptr;
    QSpinBox *_nl_pause_spin = nullptr;
    QComboBox *_newline_at_combo = nullptr;
    QLineEdit *_newline_custom_edit = nullptr;
    QCheckBox *_newline_before_check = nullptr;
    QPushButton *_clear_rx_btn = nullptr;
    QCheckBox *_fmt_ascii = nullptr;
    QCheckBox *_fmt_hex = nullptr;
    QCheckBox *_fmt_dec = nullptr;
    QCheckBox *_fmt_bin = nullptr;
    QPushButton *_save_btn = nullptr;
    QCheckBox *_autoscroll_check = nullptr;
    QCheckBox *_show_timestamp_check = nullptr;
};

} // namespace korvane
