/*
 * Builds the row in which a connection is chosen and set up: a type selector, a connect button and
 * a stack with one page of fields per type. The widgets themselves hold the settings; accessors
 * read them on demand, and set_from_config() writes them. Edits are reported as settings_changed,
 * while the button merely emits a request to connect or disconnect. The owner answers through
 * set_connecting_state() and set_connected_state(), which change the button, the lock on the
 * fields and the one state kept apart from the widgets, _connected.
 */
#include "ui/connection_bar.h"

#include "connection/serial_port.h"
#include "ui/text_fit.h"
#include "ui/widget_util.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStackedWidget>

#include <algorithm>
#include <limits>

namespace korvane {

// Suggestions only, since the baud box also takes typed text. A non-empty list in the
// configuration replaces them.
const QStringList DEFAULT_BAUD_RATES = {
    QStringLiteral("300"),    QStringLiteral("600"),    QStringLiteral("1200"),   QStringLiteral("2400"),
    QStringLiteral("4800"),   QStringLiteral("9600"),   QStringLiteral("14400"),  QStringLiteral("19200"),
    QStringLiteral("28800"),  QStringLiteral("38400"),  QStringLiteral("56000"),  QStringLiteral("57600"),
    QStringLiteral("115200"), QStringLiteral("128000"), QStringLiteral("230400"), QStringLiteral("256000")};

namespace {

PortLister &port_lister()
{
    // Created on first use, so a lister can be set at any point of the program's start. It begins
    // empty.
    static PortLister lister;
    return lister;
}

// The ports present, sorted by character code. A lister that fails gives
// no ports: the bar must still build and the user can type a path.
QStringList scan_ports()
{
    QStringList ports;
    try {
        const PortLister &lister = port_lister();
        // An empty lister stands for the system's own scan, so setting an empty one returns to
        // that.
        ports = lister ? lister() : SerialPort::list_ports();
    } catch (...) {
        return {};
    }
    // Plain string order, not numeric: "COM10" comes before "COM2".
    std::sort(ports.begin(), ports.end());
    return ports;
}

// Whole decimal number with optional blanks around and one sign; values
// beyond int are held at its bounds.
int parse_int_or(const QString &text, int fallback)
{
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok, 10);
    if (!ok) {
        // Too long for 64 bits but still digits: hold at the bound as well.
        static const QRegularExpression digits(QStringLiteral("^\\s*[+-]?[0-9]+\\s*$"));
        // toLongLong() fails in the same way for "abc" and for a number of thirty digits. The
        // pattern tells them apart: the first gives the fallback, the second the bound on the side
        // of its sign.
        if (!digits.match(text).hasMatch())
            return fallback;
        return text.trimmed().startsWith(QLatin1Char('-')) ? std::numeric_limits<int>::min()
                                                           : std::numeric_limits<int>::max();
    }
    // 3000000000 fits 64 bits but not an int; it becomes 2147483647 instead of wrapping to a
    // negative number.
    return int(std::clamp<qlonglong>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Only an empty field is replaced. Other text passes unchanged, so "chat" does not gain a leading
// slash.
QString path_or_root(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("/") : text;
}

// Page with the shared frame: no margins, spacing 4.
QHBoxLayout *page_layout(QWidget *page)
{
    // Installing the layout on the page makes the page the parent of each widget added later, so
    // the raw pointers kept in the bar need no delete.
    auto *layout = new QHBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    return layout;
}

QComboBox *fixed_combo(const QStringList &items, const QString &current)
{
    auto *combo = new QComboBox;
    combo->addItems(items);
    // In a combo that is not editable this selects a matching item and does nothing for other
    // text, so `current` has to be one of `items` or the first item stays selected.
    combo->setCurrentText(current);
    return combo;
}

QLineEdit *line_edit(const QString &text, int min_width)
{
    auto *edit = new QLineEdit(text);
    edit->setMinimumWidth(min_width);
    return edit;
}

// A network page up to its host and port fields; the caller adds what
// follows and the closing stretch.
QHBoxLayout *network_page(QWidget *page, const QString &host, int port, QLineEdit *&host_edit,
                          QSpinBox *&port_spin)
{
    QHBoxLayout *layout = page_layout(page);
    layout->addWidget(new QLabel(QStringLiteral("Host")));
    // The references are the caller's own members: what is created here is what the accessors, the
    // signal setup and set_from_config() use later.
    host_edit = line_edit(host, 120);
    layout->addWidget(host_edit);
    layout->addWidget(new QLabel(QStringLiteral("Port")));
    // Range first: a new spin box holds 0..99 and would cut the value.
    port_spin = new QSpinBox;
    port_spin->setRange(1, 65535);
    port_spin->setValue(port);
    port_spin->setFixedWidth(72);
    layout->addWidget(port_spin);
    return layout;
}

// A page of host and port only.
QWidget *host_port_page(const QString &host, int port, QLineEdit *&host_edit, QSpinBox *&port_spin)
{
    auto *page = new QWidget;
    network_page(page, host, port, host_edit, port_spin)->addStretch(1);
    return page;
}

QLineEdit *add_path(QHBoxLayout *layout)
{
    layout->addWidget(new QLabel(QStringLiteral("Path")));
    QLineEdit *edit = line_edit(QStringLiteral("/"), 80);
    layout->addWidget(edit);
    return edit;
}

} // namespace

// Takes effect at the next scan. A bar scans while it is built, so the lister must be set earlier
// to shape its first list; an existing bar shows the change after refresh_ports().
void set_port_lister(PortLister lister)
{
    port_lister() = std::move(lister);
}

ConnectionBar::ConnectionBar(QWidget *parent) : QWidget(parent)
{
    _connected = false;
    // Building before connecting has two reasons: the connections need the widgets to exist, and
    // the default values set while building do not go out as settings_changed.
    _setup_ui();
    _connect_signals();
}

void ConnectionBar::_setup_ui()
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(4);

    _type_combo = new QComboBox;
    // The order must match that of the pages added to the stack below, because _on_type_changed()
    // uses the index for both: "WSS" is item 4 and _wss_page is page 4. The texts matter too, as
    // connection_type() returns them and set_from_config() selects by them.
    _type_combo->addItems({QStringLiteral("Serial"), QStringLiteral("TCP"), QStringLiteral("UDP"),
                           QStringLiteral("WS"), QStringLiteral("WSS"), QStringLiteral("SSH"),
                           QStringLiteral("Client")});
    fit_text_width(_type_combo, 90, WidthRule::FIXED);
    layout->addWidget(_type_combo, 0, Qt::AlignVCenter);

    _connect_btn = new QPushButton(QStringLiteral("Connect"));
    // The list names the other two labels that the button takes on in set_connecting_state() and
    // set_connected_state().
    fit_text_width(_connect_btn, 100, WidthRule::FIXED,
                   {QStringLiteral("Connecting..."), QStringLiteral("Disconnect")});
    _connect_btn->setFixedHeight(_type_combo->sizeHint().height());
    layout->addWidget(_connect_btn, 0, Qt::AlignVCenter);

    _stack = new QStackedWidget;
    _serial_page = _build_serial_page();
    _tcp_page = _build_tcp_page();
    _udp_page = _build_udp_page();
    _ws_page = _build_ws_page();
    _wss_page = _build_wss_page();
    _ssh_page = _build_ssh_page();
    _viewer_page = _build_viewer_page();
    // The first page added becomes the current one, just as the first item of the selector does,
    // so both start at "Serial" without a signal.
    for (QWidget *page :
         {_serial_page, _tcp_page, _udp_page, _ws_page, _wss_page, _ssh_page, _viewer_page})
        _stack->addWidget(page);
    layout->addWidget(_stack, 1);
}

QWidget *ConnectionBar::_build_serial_page()
{
    auto *page = new QWidget;
    QHBoxLayout *layout = page_layout(page);

    layout->addWidget(new QLabel(QStringLiteral("Port")), 0, Qt::AlignVCenter);
    _port_combo = new QComboBox;
    // Editable, so that a port which the scan does not report can be typed in.
    _port_combo->setEditable(true);
    fit_text_width(_port_combo, 100);
    _port_combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    layout->addWidget(_port_combo, 0, Qt::AlignVCenter);

    _refresh_btn = new QPushButton(QStringLiteral("R"));
    fit_text_width(_refresh_btn, 34, WidthRule::FIXED);
    _refresh_btn->setToolTip(QStringLiteral("Refresh serial port list"));
    layout->addWidget(_refresh_btn);

    layout->addWidget(new QLabel(QStringLiteral("Baud")));
    // Items before the text: the first item added to an empty editable
    // combo replaces its edit text.
    _baud_combo = new QComboBox;
    _baud_combo->setEditable(true);
    _baud_combo->addItems(DEFAULT_BAUD_RATES);
    _baud_combo->setCurrentText(QStringLiteral("115200"));
    fit_text_width(_baud_combo, 95, WidthRule::FIXED);
    layout->addWidget(_baud_combo);

    layout->addWidget(new QLabel(QStringLiteral("Data")));
    _databits_combo = fixed_combo({QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"),
                                   QStringLiteral("8")},
                                  QStringLiteral("8"));
    fit_text_width(_databits_combo, 52, WidthRule::FIXED);
    layout->addWidget(_databits_combo);

    layout->addWidget(new QLabel(QStringLiteral("Stop")));
    _stopbits_combo = fixed_combo({QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")},
                                  QStringLiteral("1"));
    fit_text_width(_stopbits_combo, 56, WidthRule::FIXED);
    layout->addWidget(_stopbits_combo);

    layout->addWidget(new QLabel(QStringLiteral("Parity")));
    _parity_combo = fixed_combo({QStringLiteral("None"), QStringLiteral("Odd"), QStringLiteral("Even"),
                                 QStringLiteral("Mark"), QStringLiteral("Space")},
                                QStringLiteral("None"));
    fit_text_width(_parity_combo, 80);
    layout->addWidget(_parity_combo);

    layout->addSpacing(16);
    _cts_check = new QCheckBox(QStringLiteral("CTS"));
    _cts_check->setToolTip(QStringLiteral("CTS hardware flow control"));
    layout->addWidget(_cts_check);

    layout->addSpacing(16);
    _server_check = new QCheckBox(QStringLiteral("Server (serial only)"));
    _server_check->setToolTip(QStringLiteral("Start relay server on port 55123 for remote viewers"));
    layout->addWidget(_server_check);

    layout->addStretch(1);
    // Needs _port_combo, created above. The scan runs right here, so building the bar lasts as
    // long as listing the ports does.
    refresh_ports();
    return page;
}

QWidget *ConnectionBar::_build_tcp_page()
{
    // TCP and UDP have fields of their own in spite of equal defaults, so switching the type back
    // and forth keeps what was entered for each.
    return host_port_page(QStringLiteral("127.0.0.1"), 10001, _tcp_host_edit, _tcp_port_spin);
}

QWidget *ConnectionBar::_build_udp_page()
{
    return host_port_page(QStringLiteral("127.0.0.1"), 10001, _udp_host_edit, _udp_port_spin);
}

QWidget *ConnectionBar::_build_ws_page()
{
    auto *page = new QWidget;
    QHBoxLayout *layout = network_page(page, QStringLiteral("127.0.0.1"), 80, _ws_host_edit, _ws_port_spin);
    _ws_path_edit = add_path(layout);
    layout->addStretch(1);
    return page;
}

QWidget *ConnectionBar::_build_wss_page()
{
    auto *page = new QWidget;
    QHBoxLayout *layout =
        network_page(page, QStringLiteral("127.0.0.1"), 443, _wss_host_edit, _wss_port_spin);
    _wss_path_edit = add_path(layout);
    layout->addSpacing(16);
    _wss_allow_self_signed = new QCheckBox(QStringLiteral("Allow self-signed"));
    _wss_allow_self_signed->setChecked(true);
    _wss_allow_self_signed->setToolTip(
        QStringLiteral("Skip TLS certificate verification \u2014 required for self-signed\n"
                       "certs typical of embedded devices.  Disable for public servers."));
    layout->addWidget(_wss_allow_self_signed);
    layout->addStretch(1);
    return page;
}

QWidget *ConnectionBar::_build_ssh_page()
{
    auto *page = new QWidget;
    QHBoxLayout *layout =
        network_page(page, QStringLiteral("192.168.1.1"), 22, _ssh_host_edit, _ssh_port_spin);
    layout->addWidget(new QLabel(QStringLiteral("User")));
    _ssh_user_edit = line_edit(QString(), 80);
    layout->addWidget(_ssh_user_edit);
    layout->addWidget(new QLabel(QStringLiteral("Password")));
    _ssh_pass_edit = new QLineEdit;
    // Hides the characters on screen only; ssh_password() returns the text as typed.
    _ssh_pass_edit->setEchoMode(QLineEdit::Password);
    _ssh_pass_edit->setMinimumWidth(80);
    layout->addWidget(_ssh_pass_edit);
    layout->addStretch(1);
    return page;
}

QWidget *ConnectionBar::_build_viewer_page()
{
    // The default port is the one on which the relay server of the "Server" box listens, according
    // to its tooltip.
    return host_port_page(QStringLiteral("127.0.0.1"), 55123, _viewer_host_edit, _viewer_port_spin);
}

void ConnectionBar::_connect_signals()
{
    // A lambda without parameters can be connected to signals that carry a text, an index or a
    // number, so one serves all the fields.
    const auto changed = [this] { emit settings_changed(); };

    connect(_type_combo, &QComboBox::currentIndexChanged, this, &ConnectionBar::_on_type_changed);
    connect(_connect_btn, &QPushButton::clicked, this, &ConnectionBar::_on_connect_clicked);
    connect(_refresh_btn, &QPushButton::clicked, this, &ConnectionBar::refresh_ports);
    // The two editable combos are watched by text, because typing a value that is not in the list
    // changes no index. The fixed combos below can change by index only.
    connect(_port_combo, &QComboBox::currentTextChanged, this, changed);
    connect(_baud_combo, &QComboBox::currentTextChanged, this, changed);
    for (QComboBox *combo : {_databits_combo, _stopbits_combo, _parity_combo})
        connect(combo, &QComboBox::currentIndexChanged, this, changed);
    connect(_cts_check, &QCheckBox::stateChanged, this, changed);
    // These helpers may capture by reference, as they run only within this function; `changed`
    // itself is copied into each connection.
    const auto edit = [&](QLineEdit *e) { connect(e, &QLineEdit::textChanged, this, changed); };
    const auto spin = [&](QSpinBox *s) { connect(s, &QSpinBox::valueChanged, this, changed); };
    edit(_tcp_host_edit);
    spin(_tcp_port_spin);
    edit(_udp_host_edit);
    spin(_udp_port_spin);
    edit(_ws_host_edit);
    spin(_ws_port_spin);
    edit(_ws_path_edit);
    edit(_wss_host_edit);
    spin(_wss_port_spin);
    edit(_wss_path_edit);
    connect(_wss_allow_self_signed, &QCheckBox::stateChanged, this, changed);
    edit(_ssh_host_edit);
    spin(_ssh_port_spin);
    edit(_ssh_user_edit);
    edit(_ssh_pass_edit);
    edit(_viewer_host_edit);
    spin(_viewer_port_spin);
    // Passed on as a signal of its own: toggling this box does not emit settings_changed.
    connect(_server_check, &QCheckBox::toggled, this, &ConnectionBar::server_toggled);
    // Return in a text field does what the button does. These fields are disabled while connected,
    // so from here it asks for a connection and not for its end.
    for (QLineEdit *e : {_tcp_host_edit, _udp_host_edit, _ws_host_edit, _ws_path_edit, _wss_host_edit,
                         _wss_path_edit, _ssh_host_edit, _ssh_user_edit, _ssh_pass_edit,
                         _viewer_host_edit})
        connect(e, &QLineEdit::returnPressed, this, &ConnectionBar::_on_connect_clicked);
}

void ConnectionBar::_on_type_changed(int index)
{
    // The page changes before the signal goes out, so a receiver already finds the page that
    // belongs to the new type.
    _stack->setCurrentIndex(index);
    emit settings_changed();
}

void ConnectionBar::_on_connect_clicked()
{
    // Emitting changes nothing in the bar itself. _connected and the label follow only when the
    // owner calls set_connected_state().
    if (_connected)
        emit disconnect_requested();
    else
        emit connect_requested();
}

// ---- accessors ------------------------------------------------------------

QString ConnectionBar::connection_type() const { return _type_combo->currentText(); }
QString ConnectionBar::port() const { return _port_combo->currentText(); }
// Empty or unreadable text counts as 9600. A number is not compared with the list, so any typed
// rate is returned, held to the range of int.
int ConnectionBar::baudrate() const { return parse_int_or(_baud_combo->currentText(), 9600); }
int ConnectionBar::databits() const { return parse_int_or(_databits_combo->currentText(), 8); }
// Returned as text because one of the choices is "1.5".
QString ConnectionBar::stopbits() const { return _stopbits_combo->currentText(); }
QString ConnectionBar::parity() const { return _parity_combo->currentText(); }
bool ConnectionBar::flow_control_cts() const { return _cts_check->isChecked(); }
QString ConnectionBar::tcp_host() const { return _tcp_host_edit->text(); }
// The spin boxes hold their values within 1 to 65535, so the port accessors need no check of their
// own.
int ConnectionBar::tcp_port() const { return _tcp_port_spin->value(); }
QString ConnectionBar::udp_host() const { return _udp_host_edit->text(); }
int ConnectionBar::udp_port() const { return _udp_port_spin->value(); }
QString ConnectionBar::ws_host() const { return _ws_host_edit->text(); }
int ConnectionBar::ws_port() const { return _ws_port_spin->value(); }
QString ConnectionBar::ws_path() const { return path_or_root(_ws_path_edit->text()); }
QString ConnectionBar::wss_host() const { return _wss_host_edit->text(); }
int ConnectionBar::wss_port() const { return _wss_port_spin->value(); }
QString ConnectionBar::wss_path() const { return path_or_root(_wss_path_edit->text()); }
bool ConnectionBar::wss_allow_self_signed() const { return _wss_allow_self_signed->isChecked(); }
QString ConnectionBar::ssh_host() const { return _ssh_host_edit->text(); }
int ConnectionBar::ssh_port() const { return _ssh_port_spin->value(); }
QString ConnectionBar::ssh_username() const { return _ssh_user_edit->text(); }
QString ConnectionBar::ssh_password() const { return _ssh_pass_edit->text(); }
QString ConnectionBar::viewer_host() const { return _viewer_host_edit->text(); }
int ConnectionBar::viewer_port() const { return _viewer_port_spin->value(); }
// Tells whether the box is ticked, whichever connection type is selected.
bool ConnectionBar::server_enabled() const { return _server_check->isChecked(); }

// ---- ports, states, settings ----------------------------------------------

void ConnectionBar::refresh_ports()
{
    // Saved first, because clear() also empties the edit text of an editable combo.
    const QString previous = _port_combo->currentText();
    // The blocker unblocks on every way out, so a failed scan never leaves
    // the selector silent.
    const QSignalBlocker block(_port_combo);
    _port_combo->clear();
    _port_combo->addItems(scan_ports());
    const int idx = _port_combo->findText(previous, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // A port that is gone, such as an unplugged adapter, stays in the field as typed text instead
    // of giving way to the first port found. If the field was empty before, the first item added
    // remains selected. With the signals blocked, none of this emits settings_changed.
    if (idx >= 0)
        _port_combo->setCurrentIndex(idx);
    else if (!previous.isEmpty())
        _port_combo->setEditText(previous);
}

void ConnectionBar::set_connecting_state(bool connecting)
{
    _connect_btn->setEnabled(!connecting);
    // When the attempt is over, the label comes from _connected: a failed first attempt goes back
    // to "Connect", and a call with false after set_connected_state(true) leaves "Disconnect" in
    // place.
    if (connecting)
        _connect_btn->setText(QStringLiteral("Connecting..."));
    else
        _connect_btn->setText(_connected ? QStringLiteral("Disconnect") : QStringLiteral("Connect"));
}

void ConnectionBar::set_connected_state(bool connected)
{
    _connected = connected;
    // Also ends the connecting state, in which the button is disabled, so no separate
    // set_connecting_state(false) is needed.
    _connect_btn->setEnabled(true);
    _connect_btn->setText(connected ? QStringLiteral("Disconnect") : QStringLiteral("Connect"));
    // The inputs of all pages, not just the visible one. The button stays out so that the user can
    // disconnect, and so does the server box, which remains usable during a connection. A new
    // input field belongs here as well as in _connect_signals() and set_from_config().
    const QList<QWidget *> locked = {
        _type_combo,    _port_combo,    _refresh_btn,   _baud_combo,       _databits_combo,
        _stopbits_combo, _parity_combo, _cts_check,     _tcp_host_edit,    _tcp_port_spin,
        _udp_host_edit, _udp_port_spin, _ws_host_edit,  _ws_port_spin,     _ws_path_edit,
        _wss_host_edit, _wss_port_spin, _wss_path_edit, _wss_allow_self_signed, _ssh_host_edit,
        _ssh_port_spin, _ssh_user_edit, _ssh_pass_edit, _viewer_host_edit, _viewer_port_spin};
    for (QWidget *w : locked)
        w->setEnabled(!connected);
}

// Apart from the exchange of the baud list, signals stay on: each watched field that changes emits
// settings_changed, and a receiver that reads the bar at that moment finds later fields still
// holding their old values.
void ConnectionBar::set_from_config(const ZiltaConfig &config)
{
    // A type that is not among the items leaves the current selection as it is.
    _type_combo->setCurrentText(config.connection_type);
    // An empty port in the configuration keeps what the scan selected. A named port is selected if
    // present and otherwise shown as text, so it is not lost while the device is missing.
    if (!config.port.isEmpty()) {
        const int idx = _port_combo->findText(config.port);
        if (idx >= 0)
            _port_combo->setCurrentIndex(idx);
        else
            _port_combo->setEditText(config.port);
    }
    _baud_combo->setCurrentText(QString::number(config.baudrate));
    // The data bits, stop bits and parity combos accept only their own items: a stored 9 for data
    // bits would leave the earlier choice standing. The baud box above takes any number.
    _databits_combo->setCurrentText(QString::number(config.databits));
    _stopbits_combo->setCurrentText(config.stopbits);
    _parity_combo->setCurrentText(config.parity);
    _cts_check->setChecked(config.flow_control_cts);
    if (!config.baudrate_list.isEmpty()) {
        // Has to follow the setting of the baud rate above, since clearing and refilling
        // overwrites the text. With a rate of 250000 and a list of 9600 and 115200, the refill
        // would leave 9600 in the box; restoring the saved text brings 250000 back. The text is
        // the same before and after, so blocking the signals hides no change from receivers.
        const QString current = _baud_combo->currentText();
        const QSignalBlocker block(_baud_combo);
        _baud_combo->clear();
        QStringList rates;
        for (qint64 rate : config.baudrate_list)
            rates << QString::number(rate);
        _baud_combo->addItems(rates);
        _baud_combo->setCurrentText(current);
    }
    _tcp_host_edit->setText(config.tcp_host);
    set_spin_clamped(_tcp_port_spin, config.tcp_port);
    _udp_host_edit->setText(config.udp_host);
    set_spin_clamped(_udp_port_spin, config.udp_port);
    _ws_host_edit->setText(config.ws_host);
    set_spin_clamped(_ws_port_spin, config.ws_port);
    _ws_path_edit->setText(config.ws_path);
    _wss_host_edit->setText(config.wss_host);
    set_spin_clamped(_wss_port_spin, config.wss_port);
    _wss_path_edit->setText(config.wss_path);
    _wss_allow_self_signed->setChecked(config.wss_allow_self_signed);
    _ssh_host_edit->setText(config.ssh_host);
    set_spin_clamped(_ssh_port_spin, config.ssh_port);
    // The password field is not touched here and keeps its content.
    _ssh_user_edit->setText(config.ssh_user);
    _viewer_host_edit->setText(config.client_host);
    set_spin_clamped(_viewer_port_spin, config.client_port);
    // Comes last because a change emits server_toggled, whose receiver can then read the other
    // settings already in place.
    _server_check->setChecked(config.server_enabled);
}

void ConnectionBar::set_server_checked(bool checked)
{
    // A real change emits server_toggled just as a click would; setting the state the box already
    // has emits nothing.
    _server_check->setChecked(checked);
}

} // namespace korvane
