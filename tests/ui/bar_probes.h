/*
 * Gives tests direct handles on the private widgets of the two bars, so a test can read or drive a
 * control without searching the widget tree. Each probe holds only a reference to a bar built
 * elsewhere, and its methods hand back the bar's own pointers, so a change made through one is a
 * change to the live control. The bar must outlive the probe and whatever was fetched through it.
 * The list methods build a new list per call in a fixed order that tests can index.
 */
#pragma once

// Test access to the controls of the output toolbar and the connection bar.

#include "ui/connection_bar.h"
#include "ui/output_toolbar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>

namespace korvane {

struct OutputToolbarProbe {
    OutputToolbar &t;

    QLabel *rx_count() const { return t._rx_count_label; }
    QLabel *tx_count() const { return t._tx_count_label; }
    QPushButton *rx_reset() const { return t._rx_reset_btn; }
    QPushButton *tx_reset() const { return t._tx_reset_btn; }
    // Valid indexes run from 0 to led_count() - 1. The name and the light come from the same pair,
    // so led_name(i) names led(i).
    detail::StatusLed *led(int i) const { return t._leds.at(i).second; }
    QString led_name(int i) const { return t._leds.at(i).first; }
    qsizetype led_count() const { return t._leds.size(); }
    QComboBox *terminal_mode() const { return t._terminal_mode_combo; }
    QCheckBox *show_nl_chars() const { return t._show_nl_chars_check; }
    QSpinBox *nl_interval() const { return t._nl_interval_spin; }
    QSpinBox *nl_pause() const { return t._nl_pause_spin; }
    QComboBox *newline_at() const { return t._newline_at_combo; }
    QLineEdit *newline_custom() const { return t._newline_custom_edit; }
    QCheckBox *newline_before() const { return t._newline_before_check; }
    QPushButton *clear_rx() const { return t._clear_rx_btn; }
    // The order is fixed, so formats()[1] is the hex box and formats()[3] the binary one.
    QList<QCheckBox *> formats() const { return {t._fmt_ascii, t._fmt_hex, t._fmt_dec, t._fmt_bin}; }
    QPushButton *save() const { return t._save_btn; }
    QCheckBox *autoscroll() const { return t._autoscroll_check; }
    QCheckBox *show_timestamp() const { return t._show_timestamp_check; }
};

struct ConnectionBarProbe {
    ConnectionBar &b;

    bool connected() const { return b._connected; }
    QComboBox *type() const { return b._type_combo; }
    QPushButton *connect_btn() const { return b._connect_btn; }
    QStackedWidget *stack() const { return b._stack; }
    QList<QWidget *> pages() const
    {
        // Serial comes first and the viewer last, so pages()[3] is the ws page.
        return {b._serial_page, b._tcp_page, b._udp_page, b._ws_page,
                b._wss_page,    b._ssh_page, b._viewer_page};
    }
    QComboBox *port() const { return b._port_combo; }
    QPushButton *refresh() const { return b._refresh_btn; }
    QComboBox *baud() const { return b._baud_combo; }
    QComboBox *databits() const { return b._databits_combo; }
    QComboBox *stopbits() const { return b._stopbits_combo; }
    QComboBox *parity() const { return b._parity_combo; }
    QCheckBox *cts() const { return b._cts_check; }
    QCheckBox *server() const { return b._server_check; }
    QCheckBox *self_signed() const { return b._wss_allow_self_signed; }
    QLineEdit *ws_path() const { return b._ws_path_edit; }
    QLineEdit *ssh_pass() const { return b._ssh_pass_edit; }
    QSpinBox *tcp_port() const { return b._tcp_port_spin; }

    // The ten line edits, in the order Return is wired.
    QList<QLineEdit *> line_edits() const
    {
        // By this order ws_path() is entry 3 and ssh_pass() entry 8. The wss path has no accessor
        // of its own and is reached as entry 5.
        return {b._tcp_host_edit, b._udp_host_edit, b._ws_host_edit, b._ws_path_edit,
                b._wss_host_edit, b._wss_path_edit, b._ssh_host_edit, b._ssh_user_edit,
                b._ssh_pass_edit, b._viewer_host_edit};
    }
    QList<QSpinBox *> spins() const
    {
        // Same order as pages() but without serial, which has no port number, so spins()[i]
        // belongs to pages()[i + 1].
        return {b._tcp_port_spin, b._udp_port_spin, b._ws_port_spin,
                b._wss_port_spin, b._ssh_port_spin, b._viewer_port_spin};
    }
    // Everything a connected link locks, in the bar's order.
    QList<QWidget *> locked() const
    {
        // Holds 25 widgets: the ten line edits, the six spin boxes and nine others. The connect
        // button and the server box are not among them, so a loop over this list says nothing
        // about those two.
        return {b._type_combo,     b._port_combo,    b._refresh_btn,   b._baud_combo,
                b._databits_combo, b._stopbits_combo, b._parity_combo, b._cts_check,
                b._tcp_host_edit,  b._tcp_port_spin, b._udp_host_edit, b._udp_port_spin,
                b._ws_host_edit,   b._ws_port_spin,  b._ws_path_edit,  b._wss_host_edit,
                b._wss_port_spin,  b._wss_path_edit, b._wss_allow_self_signed,
                b._ssh_host_edit,  b._ssh_port_spin, b._ssh_user_edit, b._ssh_pass_edit,
                b._viewer_host_edit, b._viewer_port_spin};
    }
};

} // namespace korvane
