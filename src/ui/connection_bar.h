#pragma once

// The strip at the top of the window where the user picks a connection type,
// fills in its settings on that type's page and asks for a connect or a
// disconnect.
//
// The bar opens nothing itself: it hands the settings out through the
// accessors, reports the user's requests as signals, and shows the idle,
// connecting and connected states only as the window reports them. Every
// control is a field of the bar, so the accessors work whichever page is
// shown. Construction wires the controls last, so building the bar emits
// nothing; set_from_config sets the controls with their signals live, so
// each real change is reported as an edit is. Interface thread only.

#include "core/config.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;

namespace korvane {

// Baud rates the serial page offers until a settings record brings its own.
extern const QStringList DEFAULT_BAUD_RATES;

// Where the port selector gets its list. The default lists the machine's
// serial ports without opening them; tests put pseudo-terminals here. An
// empty function restores the default.
using PortLister = std::function<QStringList()>;
void set_port_lister(PortLister lister);

class ConnectionBar : public QWidget {
    Q_OBJECT

public:
    explicit ConnectionBar(QWidget *parent = nullptr);

    // Live reads of the controls; none fails.
    QString connection_type() const; // "Serial", "TCP", "UDP", "WS", "WSS", "SSH", "Client"
    QString port() const;
    int baudrate() const; // 9600 when the text is no whole number
    int databits() const; // 8 when the text is no whole number
    QString stopbits() const;
    QString parity() const;
    bool flow_control_cts() const;
    QString tcp_host() const;
    int tcp_port() const;
    QString udp_host() const;
    int udp_port() const;
    QString ws_host() const;
    int ws_port() const;
    QString ws_path() const; // "/" when empty
    QString wss_host() const;
    int wss_port() const;
    QString wss_path() const; // "/" when empty
    bool wss_allow_self_signed() const;
    QString ssh_host() const;
    int ssh_port() const;
    QString ssh_username() const;
    QString ssh_password() const;
    QString viewer_host() const;
    int viewer_port() const;
    bool server_enabled() const;

    // Refills the port list from the lister, keeping the shown port; emits
    // nothing.
    void refresh_ports();

    // The window reports the link's progress; the bar never moves by itself.
    void set_connecting_state(bool connecting);
    void set_connected_state(bool connected);

    void set_from_config(const ZiltaConfig &config);

    // Sets "Server (serial only)" like a click: a change emits
    // server_toggled. The window clears it when its relay server fails.
    void set_server_checked(bool checked);

signals:
    void connect_requested();
    void disconnect_requested();
    void settings_changed();
    void server_toggled(bool enabled);

private:
    friend struct ConnectionBarProbe; // test access to the controls

    void _setup_ui();
    QWidget *_build_serial_page();
    QWidget *_build_tcp_page();
    QWidget *_build_udp_page();
    QWidget *_build_ws_page();
    QWidget *_build_wss_page();
    QWidget *_build_ssh_page();
    QWidget *_build_viewer_page();
    void _connect_signals();
    void _on_type_changed(int index);
    void _on_connect_clicked();

    bool _connected = false;

    QComboBox *_type_combo = nullptr;
    QPushButton *_connect_btn = nullptr;
    QStackedWidget *_stack = nullptr;
    QWidget *_serial_page = nullptr;
    QWidget *_tcp_page = nullptr;
    QWidget *_udp_page = nullptr;
    QWidget *_ws_page = nullptr;
    QWidget *_wss_page = nullptr;
    QWidget *_ssh_page = nullptr;
    QWidget *_viewer_page = nullptr;

    QComboBox *_port_combo = nullptr;
    QPushButton *_refresh_btn = nullptr;
    QComboBox *_baud_combo = nullptr;
    QComboBox *_databits_combo = nullptr;
    QComboBox *_stopbits_combo = nullptr;
    QComboBox *_parity_combo = nullptr;
    QCheckBox *_cts_check = nullptr;
    QCheckBox *_server_check = nullptr;
    QLineEdit *_tcp_host_edit = nullptr;
    QSpinBox *_tcp_port_spin = nullptr;
    QLineEdit *_udp_host_edit = nullptr;
    QSpinBox *_udp_port_spin = nullptr;
    QLineEdit *_ws_host_edit = nullptr;
    QSpinBox *_ws_port_spin = nullptr;
    QLineEdit *_ws_path_edit = nullptr;
    QLineEdit *_wss_host_edit = nullptr;
    QSpinBox *_wss_port_spin = nullptr;
    QLineEdit *_wss_path_edit = nullptr;
    QCheckBox *_wss_allow_self_signed = nullptr;
    QLineEdit *_ssh_host_edit = nullptr;
    QSpinBox *_ssh_port_spin = nullptr;
    QLineEdit *_ssh_user_edit = nullptr;
    QLineEdit *_ssh_pass_edit = nullptr;
    QLineEdit *_viewer_host_edit = nullptr;
    QSpinBox *_viewer_port_spin = nullptr;
};

} // namespace korvane
