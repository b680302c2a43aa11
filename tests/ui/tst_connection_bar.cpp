/*
 * Checks the connection bar from outside: what it shows, what its accessors return, and which
 * signals it emits for user edits and for calls from the window. Tests choose the serial ports
 * through a replaceable lister, build a bar, reach its controls through ConnectionBarProbe and
 * compare the signals collected by Log. Port lists must be offered before the bar is built or
 * refreshed, since those are the moments it reads them. The lister outlives a single test, so
 * init() puts an empty one in place before each run. The last test also writes an image of both
 * bars for inspection by eye.
 */
#include "ui/connection_bar.h"
#include "ui/output_toolbar.h"
#include "ui/theme.h"
#include "connection/pty_pair.h"
#include "ui/bar_probes.h"
#include "ui/signal_tap.h"

#include <QApplication>
#include <QPainter>
#include <QTest>

#include <limits>
#include <memory>
#include <stdexcept>

using namespace korvane;
using korvane::test::PtyPair;
using korvane::test::SignalTap;

// Lets a whole ZiltaConfig be a column of a test's data table. The macro has to stand outside any
// namespace, hence the full name.
Q_DECLARE_METATYPE(korvane::ZiltaConfig)

namespace {

// The lambda keeps its own copy of the list, so it can be called long after the argument is gone.
// A bar that already exists shows the new ports only once it is refreshed.
void offer_ports(const QStringList &ports)
{
    set_port_lister([ports] { return ports; });
}

// The bar's signals as lines, in order.
struct Log {
    QStringList lines;
    // The lambdas hold this object's address and have no receiver to end the connections with it,
    // so a Log must stay where it was built for as long as the bar may emit. Building it after a
    // test's setup edits keeps those edits out of the lines.
    explicit Log(ConnectionBar &b)
    {
        QObject::connect(&b, &ConnectionBar::connect_requested, [this] { lines << "connect"; });
        QObject::connect(&b, &ConnectionBar::disconnect_requested, [this] { lines << "disconnect"; });
        QObject::connect(&b, &ConnectionBar::settings_changed, [this] { lines << "settings"; });
        QObject::connect(&b, &ConnectionBar::server_toggled,
                         [this](bool on) { lines << QString("server(%1)").arg(on ? "true" : "false"); });
    }
    // Returns the lines and leaves the log empty, so each comparison covers just what happened
    // since the one before. An empty result therefore proves that the steps in between were
    // silent.
    QStringList take() { return std::exchange(lines, {}); }
};

// Starts from a default record, so a table row names just the fields it is about.
ZiltaConfig config_with(const std::function<void(ZiltaConfig &)> &edit)
{
    ZiltaConfig c;
    edit(c);
    return c;
}

// What the window would gather from the bar, laid over `base`.
ZiltaConfig gathered(const ConnectionBar &b, ZiltaConfig base)
{
    base.connection_type = b.connection_type();
    base.port = b.port();
    base.baudrate = b.baudrate();
    base.databits = b.databits();
    base.stopbits = b.stopbits();
    base.parity = b.parity();
    base.flow_control_cts = b.flow_control_cts();
    base.tcp_host = b.tcp_host();
    base.tcp_port = b.tcp_port();
    base.udp_host = b.udp_host();
    base.udp_port = b.udp_port();
    base.ws_host = b.ws_host();
    base.ws_port = b.ws_port();
    base.ws_path = b.ws_path();
    base.wss_host = b.wss_host();
    base.wss_port = b.wss_port();
    base.wss_path = b.wss_path();
    base.wss_allow_self_signed = b.wss_allow_self_signed();
    base.ssh_host = b.ssh_host();
    base.ssh_port = b.ssh_port();
    base.ssh_user = b.ssh_username();
    base.client_host = b.viewer_host();
    base.client_port = b.viewer_port();
    base.server_enabled = b.server_enabled();
    return base;
}

QStringList items(const QComboBox *c)
{
    QStringList out;
    for (int i = 0; i < c->count(); ++i)
        out << c->itemText(i);
    return out;
}

} // namespace

// Qt Test runs the private slots in the order they are declared; a slot ending in _data fills the
// table for the test of the same name, which then runs once per row. Each test builds its own bar,
// so no control state passes from one to the next.
class TstConnectionBar : public QObject {
    Q_OBJECT

private slots:
    // Runs before every row as well as every plain test, so a bar built without a call to
    // offer_ports() finds no ports, whatever machine the test runs on.
    void init() { offer_ports({}); }
    void cleanupTestCase() { set_port_lister({}); }

    void builds_silently_in_initial_state()
    {
        PtyPair a, b;
        QVERIFY(a.ok() && b.ok());
        // The pty paths differ from run to run, so the expected order is worked out here.
        const QStringList sorted = QStringList{a.path, b.path} < QStringList{b.path, a.path}
                                       ? QStringList{a.path, b.path}
                                       : QStringList{b.path, a.path};
        // Offered in reverse, so the list can match the expected order only if the bar sorts it.
        offer_ports({sorted[1], sorted[0]});
        std::unique_ptr<ConnectionBar> bar;
        {
            // A Log could only be connected once the constructor had returned, too late to notice
            // a signal emitted inside it. The tap is in place before the bar exists.
            SignalTap tap(ConnectionBar::staticMetaObject);
            bar = std::make_unique<ConnectionBar>();
            QCOMPARE(tap.names(), QStringList());
            // Shows that the tap does catch this class's signals; without this, the empty list
            // above could also come from a tap that hears nothing.
            ConnectionBarProbe(*bar).cts()->click();
            QCOMPARE(tap.names(), QStringList{"settings_changed"});
            // Switches flow control back off, because the accessors are compared with the default
            // record further down.
            ConnectionBarProbe(*bar).cts()->click();
        }
        ConnectionBarProbe p{*bar};
        QCOMPARE(items(p.port()), sorted);
        QCOMPARE(bar->port(), sorted[0]);

        QCOMPARE(items(p.type()), (QStringList{"Serial", "TCP", "UDP", "WS", "WSS", "SSH", "Client"}));
        QCOMPARE(p.stack()->count(), 7);
        // Page i belongs to entry i of the type list, so the two orders have to change together.
        for (int i = 0; i < 7; ++i)
            QCOMPARE(p.stack()->widget(i), p.pages()[i]);
        QCOMPARE(p.stack()->currentIndex(), 0);
        QCOMPARE(p.connect_btn()->text(), "Connect");
        QVERIFY(!p.connected());
        QCOMPARE(p.type()->width(), 90);
        QCOMPARE(p.connect_btn()->width(), 100);
        QCOMPARE(p.connect_btn()->height(), p.type()->sizeHint().height());
        QCOMPARE(items(p.baud()), DEFAULT_BAUD_RATES);
        QCOMPARE(DEFAULT_BAUD_RATES.size(), 16);
        QCOMPARE(p.ssh_pass()->echoMode(), QLineEdit::Password);
        QCOMPARE(p.self_signed()->toolTip(),
                 QString::fromUtf8("Skip TLS certificate verification \xe2\x80\x94 required for "
                                   "self-signed\ncerts typical of embedded devices.  Disable for "
                                   "public servers."));

        // The accessors before any record; only baud rate, its list and the
        // self-signed switch differ from the record's defaults.
        ZiltaConfig expected;
        // With nothing shown before, a new bar selects the first port of the sorted list.
        expected.port = sorted[0];
        expected.baudrate = 115200;
        expected.wss_allow_self_signed = true;
        QCOMPARE(gathered(*bar, ZiltaConfig()), expected);
        QCOMPARE(bar->ssh_password(), QString());

        offer_ports({});
        ConnectionBar empty;
        QCOMPARE(ConnectionBarProbe{empty}.port()->count(), 0);
        QCOMPARE(empty.port(), QString());
    }

    void accessors_parse_with_fallbacks_data()
    {
        QTest::addColumn<QString>("baud_text");
        QTest::addColumn<int>("baud");
        const int max = std::numeric_limits<int>::max();
        const int min = std::numeric_limits<int>::min();
        QTest::newRow("blanks around") << " 57600 " << 57600;
        QTest::newRow("not in list") << "250000" << 250000;
        QTest::newRow("plus sign") << "+300" << 300;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("negative") << "-300" << -300;
        QTest::newRow("letters") << "abc" << 9600;
        QTest::newRow("empty") << "" << 9600;
        QTest::newRow("fraction") << "9600.5" << 9600;
        QTest::newRow("blank inside") << "96 00" << 9600;
        QTest::newRow("two signs") << "+-96" << 9600;
        // This is 2^32 + 1, which would become 1 if it were cut down to 32 bits. The expected
        // result is the largest int, so the value is held at the bound instead.
        QTest::newRow("above int") << "4294967297" << max;
        // Too large even for a 64-bit integer, yet still a number: it has to end at the int bound
        // and not at the 9600 used for text that is no number.
        QTest::newRow("above 64 bits") << "99999999999999999999999" << max;
        QTest::newRow("below int") << "-99999999999999999999999" << min;
    }

    void accessors_parse_with_fallbacks()
    {
        QFETCH(QString, baud_text);
        ConnectionBar b;
        ConnectionBarProbe p{b};
        p.baud()->setEditText(baud_text);
        QTEST(b.baudrate(), "baud");
        QCOMPARE(b.databits(), 8);

        // Only an empty path becomes "/". A single blank and a path without a leading slash come
        // back as typed, and the WSS path, a separate field, is unaffected.
        p.ws_path()->clear();
        QCOMPARE(b.ws_path(), "/");
        p.ws_path()->setText(" ");
        QCOMPARE(b.ws_path(), " ");
        p.ws_path()->setText("api");
        QCOMPARE(b.ws_path(), "api");
        QCOMPARE(b.wss_path(), "/");
    }

    void user_edits_report_once_each()
    {
        offer_ports({"/dev/ttyS0", "/dev/ttyS1"});
        ConnectionBar b;
        ConnectionBarProbe p{b};
        Log log(b);

        // Each of the 23 connection controls: one change, one report.
        p.port()->setCurrentIndex(1);
        // Each index chosen here must differ from the one the new bar shows, since a combo box
        // reports nothing when its current entry is selected again.
        p.baud()->setCurrentIndex(0);
        p.databits()->setCurrentIndex(0);
        p.stopbits()->setCurrentIndex(2);
        p.parity()->setCurrentIndex(3);
        p.cts()->click();
        p.self_signed()->click();
        for (QLineEdit *e : p.line_edits())
            QTest::keyClick(e, Qt::Key_X);
        for (QSpinBox *s : p.spins())
            s->setValue(s->value() + 1);
        // Seven controls are changed one by one above, then ten line edits and six spin boxes in
        // the loops: 7 + 10 + 6 = 23. A new control has to be added to this sum.
        QCOMPARE(log.take(), QStringList(23, "settings"));

        p.type()->setCurrentText("WSS");
        QCOMPARE(p.stack()->currentIndex(), 4);
        // Selecting the type already shown must add no report, so the three selections leave two
        // lines.
        p.type()->setCurrentText("WSS");
        p.type()->setCurrentText("Client");
        QCOMPARE(p.stack()->currentWidget(), p.pages()[6]);
        QCOMPARE(log.take(), (QStringList{"settings", "settings"}));

        p.server()->click();
        // Setting the switch from code reports just as a click does, but only when the state
        // changes: the second call adds nothing.
        b.set_server_checked(false);
        b.set_server_checked(false);
        QCOMPARE(log.take(), (QStringList{"server(true)", "server(false)"}));

        // Return in every line edit acts as the button; in a spin box not.
        for (QLineEdit *e : p.line_edits())
            QTest::keyClick(e, Qt::Key_Return);
        QCOMPARE(log.take(), QStringList(10, "connect"));
        // Qt re-reports a spin box's value on Return; no request comes of it.
        QTest::keyClick(p.tcp_port(), Qt::Key_Return);
        QVERIFY(!log.take().contains("connect"));
        // Connecting: the button is off but the fields still ask again.
        b.set_connecting_state(true);
        QTest::keyClick(p.line_edits().first(), Qt::Key_Return);
        // The window may report the link as up before it ends the attempt. The button stays off
        // until the second call, and click() on a disabled button does nothing, so both calls must
        // come before the click that yields "disconnect".
        b.set_connected_state(true);
        b.set_connecting_state(false);
        p.connect_btn()->click();
        // A locked field takes no keys.
        QTest::keyClick(p.line_edits().first(), Qt::Key_Return);
        QCOMPARE(log.take(), (QStringList{"connect", "disconnect"}));

        // Still live while connected, and still enabled.
        QVERIFY(p.server()->isEnabled());
        p.server()->click();
        QCOMPARE(log.take(), QStringList{"server(true)"});
    }

    void states_follow_the_window_data()
    {
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("button_enabled");
        QTest::addColumn<bool>("locked");

        // The calls column is a small script: each word names a state setter, and a leading "!"
        // passes false instead of true.
        QTest::newRow("idle") << QStringList() << "Connect" << true << false;
        QTest::newRow("connecting") << QStringList{"connecting"} << "Connecting..." << false << false;
        QTest::newRow("failed attempt") << QStringList{"connecting", "!connecting"} << "Connect" << true
                                        << false;
        // This row and the next end the attempt in opposite orders and expect the same result, so
        // neither setter may overwrite what the other one recorded.
        QTest::newRow("up, then attempt ends")
            << QStringList{"connecting", "connected", "!connecting"} << "Disconnect" << true << true;
        QTest::newRow("attempt ends, then up")
            << QStringList{"connecting", "!connecting", "connected"} << "Disconnect" << true << true;
        QTest::newRow("lost") << QStringList{"connecting", "connected", "!connecting", "!connected"}
                              << "Connect" << true << false;
        // The attempt decides the button's text and whether it is enabled, while the link alone
        // decides the lock: the fields stay locked here, yet are free in the "connecting" row.
        QTest::newRow("connecting while up") << QStringList{"connected", "connecting"} << "Connecting..."
                                             << false << true;
    }

    void states_follow_the_window()
    {
        QFETCH(QStringList, calls);
        ConnectionBar b;
        ConnectionBarProbe p{b};
        Log log(b);
        for (const QString &call : calls) {
            const bool on = !call.startsWith('!');
            // endsWith() matches the word with or without the "!", and "connected" does not end in
            // "connecting", so the two setters cannot be mixed up.
            if (call.endsWith("connecting"))
                b.set_connecting_state(on);
            else
                b.set_connected_state(on);
        }
        QTEST(p.connect_btn()->text(), "text");
        QTEST(p.connect_btn()->isEnabled(), "button_enabled");
        QFETCH(bool, locked);
        QCOMPARE(p.connected(), locked);
        // Fixes the size of the list, so that a control dropped from it fails here instead of
        // escaping the loop below unnoticed.
        QCOMPARE(p.locked().size(), 25);
        for (QWidget *w : p.locked())
            QCOMPARE(w->isEnabled(), !locked);
        // The server switch is not part of the locked set: it must stay usable in every state,
        // also while the link is up.
        QVERIFY(p.server()->isEnabled());
        // The setters only mirror what the window already knows, so they must not emit anything
        // back to it.
        QCOMPARE(log.take(), QStringList());
    }

    void set_from_config_reports_like_edits_data()
    {
        QTest::addColumn<ZiltaConfig>("config");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("baud");
        QTest::addColumn<int>("baud_items");

        // Default record over the built bar: the rate and the self-signed
        // switch change; the list swap itself is silent.
        QTest::newRow("defaults") << ZiltaConfig() << QStringList{"settings", "settings"} << 0
                                  << "/dev/ttyS0" << "9600" << 15;
        // Type names match by exact case: "tcp" selects nothing, the Serial page stays, and no
        // report is added to the two of the default row.
        QTest::newRow("type case variant") << config_with([](ZiltaConfig &c) {
            c.connection_type = "tcp";
        }) << QStringList{"settings", "settings"} << 0 << "/dev/ttyS0" << "9600" << 15;
        QTest::newRow("type SSH") << config_with([](ZiltaConfig &c) {
            c.connection_type = "SSH";
        }) << QStringList{"settings", "settings", "settings"} << 5 << "/dev/ttyS0" << "9600" << 15;
        QTest::newRow("port listed") << config_with([](ZiltaConfig &c) {
            c.port = "/dev/ttyS1";
        }) << QStringList{"settings", "settings", "settings"} << 0 << "/dev/ttyS1" << "9600" << 15;
        // An unlisted port is shown as the box's text but does not join the list; the test checks
        // that the box still holds two entries.
        QTest::newRow("port not listed") << config_with([](ZiltaConfig &c) {
            c.port = "/dev/ttyUSB7";
        }) << QStringList{"settings", "settings", "settings"} << 0 << "/dev/ttyUSB7" << "9600" << 15;
        // 250000 is in neither list, so it must be kept as typed text while the entries are
        // exchanged. Going from 115200 to 250000 counts as one report, the self-signed switch as
        // the other.
        QTest::newRow("odd rate survives swap") << config_with([](ZiltaConfig &c) {
            c.baudrate = 250000;
        }) << QStringList{"settings", "settings"} << 0 << "/dev/ttyS0" << "250000" << 15;
        QTest::newRow("own rate list") << config_with([](ZiltaConfig &c) {
            c.baudrate_list = {1200, 3000000};
            c.baudrate = 3000000;
        }) << QStringList{"settings", "settings"} << 0 << "/dev/ttyS0" << "3000000" << 2;
        // An empty list in the record leaves the box with the 16 default rates instead of no
        // choice at all.
        QTest::newRow("empty rate list") << config_with([](ZiltaConfig &c) {
            c.baudrate_list = {};
        }) << QStringList{"settings", "settings"} << 0 << "/dev/ttyS0" << "9600" << 16;
        // None of these three values is an entry of its box, so the boxes stay at 8, "1" and
        // "None" and report nothing.
        QTest::newRow("unknown line settings") << config_with([](ZiltaConfig &c) {
            c.databits = 9;
            c.stopbits = "1.50";
            c.parity = "none";
        }) << QStringList{"settings", "settings"} << 0 << "/dev/ttyS0" << "9600" << 15;
        QTest::newRow("server on") << config_with([](ZiltaConfig &c) {
            c.server_enabled = true;
        }) << QStringList{"settings", "settings", "server(true)"} << 0 << "/dev/ttyS0" << "9600" << 15;
    }

    void set_from_config_reports_like_edits()
    {
        QFETCH(ZiltaConfig, config);
        offer_ports({"/dev/ttyS0", "/dev/ttyS1"});
        ConnectionBar b;
        ConnectionBarProbe p{b};
        // Typed before the Log exists, so it is not counted. Applying a record must leave the
        // password alone.
        p.ssh_pass()->setText("secret");
        Log log(b);

        b.set_from_config(config);
        QTEST(log.take(), "expected");
        QTEST(p.stack()->currentIndex(), "page");
        QTEST(b.port(), "port");
        QTEST(p.baud()->currentText(), "baud");
        QTEST(p.baud()->count(), "baud_items");
        QCOMPARE(p.port()->count(), 2);
        QCOMPARE(b.databits(), 8);
        QCOMPARE(b.stopbits(), "1");
        QCOMPARE(b.parity(), "None");
        QCOMPARE(b.ssh_password(), "secret");
        // The rate list is exchanged without a report; this makes sure the box can report again
        // afterwards.
        QVERIFY(!p.baud()->signalsBlocked());

        // Applying the same record again changes no value, so there must be no report, not even in
        // the rows that bring their own rate list.
        b.set_from_config(config);
        QCOMPARE(log.take(), QStringList());
    }

    // Every field the bar keeps comes back through its accessor, values
    // beyond the port range held at its bounds, and a connected bar stays
    // locked.
    void set_from_config_round_trips_and_clamps()
    {
        ConnectionBar b;
        // Locking comes first, to show that a record still reaches disabled controls and that
        // applying it does not unlock them.
        b.set_connected_state(true);
        const ZiltaConfig c = config_with([](ZiltaConfig &c) {
            c.connection_type = "WS";
            c.port = "/dev/ttyACM3";
            c.baudrate = 921600;
            c.databits = 7;
            c.stopbits = "1.5";
            c.parity = "Mark";
            c.flow_control_cts = true;
            c.tcp_host = " 10.0.0.1";
            // 2^32 + 1 again: narrowed to int it would arrive as port 1, whereas holding it at the
            // upper bound gives the 65535 expected below. The -5 for UDP goes to the lower bound,
            // 1.
            c.tcp_port = 4294967297LL;
            c.udp_host = "u";
            c.udp_port = -5;
            c.ws_host = "w";
            c.ws_port = 8080;
            c.ws_path = "/ws";
            c.wss_host = "s";
            c.wss_port = 8443;
            c.wss_path = "p";
            c.wss_allow_self_signed = true;
            c.ssh_host = "h";
            c.ssh_port = 2222;
            c.ssh_user = "root";
            c.client_host = "relay";
            c.client_port = 55124;
            c.server_enabled = true;
        });
        b.set_from_config(c);
        ZiltaConfig expected = c;
        expected.tcp_port = 65535;
        expected.udp_port = 1;
        // Both sides start from c, so a difference can only come from a field the bar changed or
        // lost. The leading blank in the TCP host must survive too.
        QCOMPARE(gathered(b, c), expected);
        QCOMPARE(ConnectionBarProbe{b}.stack()->currentIndex(), 3);
        for (QWidget *w : ConnectionBarProbe{b}.locked())
            QVERIFY(!w->isEnabled());
    }

    void refresh_keeps_the_shown_port_data()
    {
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("shown");

        QTest::newRow("still present elsewhere")
            << "/dev/b" << QStringList{"/dev/c", "/dev/b", "/dev/a"}
            << QStringList{"/dev/a", "/dev/b", "/dev/c"} << "/dev/b";
        QTest::newRow("gone") << "/dev/x" << QStringList{"/dev/a"} << QStringList{"/dev/a"} << "/dev/x";
        // The shown port is compared by exact case, so "/dev/a" does not replace "/dev/A", which
        // stays as text outside the list.
        QTest::newRow("case differs") << "/dev/A" << QStringList{"/dev/a"} << QStringList{"/dev/a"}
                                      << "/dev/A";
        QTest::newRow("nothing before") << "" << QStringList{"/dev/b", "/dev/a"}
                                        << QStringList{"/dev/a", "/dev/b"} << "/dev/a";
        QTest::newRow("no ports") << "/dev/x" << QStringList() << QStringList() << "/dev/x";
        QTest::newRow("no ports, nothing before") << "" << QStringList() << QStringList() << "";
        // Sorting goes by character code, where "A" (65) comes before "a" (97); with no port shown
        // before, the first entry is then selected.
        QTest::newRow("upper case first") << "" << QStringList{"/dev/ttya", "/dev/ttyA"}
                                          << QStringList{"/dev/ttyA", "/dev/ttya"} << "/dev/ttyA";
    }

    void refresh_keeps_the_shown_port()
    {
        QFETCH(QString, previous);
        QFETCH(QStringList, ports);
        ConnectionBar b;
        ConnectionBarProbe p{b};
        p.port()->setEditText(previous);
        Log log(b);

        // The bar was built with no ports, so what it lists afterwards can only come from the
        // click on refresh.
        offer_ports(ports);
        p.refresh()->click();
        QTEST(items(p.port()), "listed");
        QTEST(b.port(), "shown");
        // Refreshing is silent even in the rows where the shown port goes from empty to the first
        // entry.
        QCOMPARE(log.take(), QStringList());
    }

    void failed_listing_leaves_no_ports_and_live_signals()
    {
        offer_ports({"/dev/ttyS0"});
        ConnectionBar b;
        ConnectionBarProbe p{b};
        Log log(b);
        // The return type is spelled out because a lambda that only throws would be deduced to
        // return void and would not fit as a lister.
        set_port_lister([]() -> QStringList { throw std::runtime_error("sysfs gone"); });
        p.refresh()->click();
        QCOMPARE(p.port()->count(), 0);
        // The old entries are gone but the shown text stays, so a failed listing does not lose the
        // user's port.
        QCOMPARE(b.port(), "/dev/ttyS0");
        QVERIFY(!p.port()->signalsBlocked());
        // A real edit after the failure proves that the box's signals still arrive, beyond the
        // flag checked above.
        p.port()->setEditText("/dev/ttyUSB0");
        QCOMPARE(log.take(), QStringList{"settings"});

        ConnectionBar built; // the lister still fails: building goes on
        QCOMPARE(built.port(), QString());
    }

    // Both bars in the dark theme, the connection bar once per page, stacked
    // into one image for a look by eye.
    void saves_dark_screenshot_of_both_bars()
    {
        // Set before either bar is built. Nothing here sets the theme back, so a test declared
        // after this one would run in the dark theme.
        ThemeManager::instance()->set_theme(Theme::DARK);
        offer_ports({"/dev/ttyACM0", "/dev/ttyUSB0"});
        const int width = 1100;

        OutputToolbar toolbar;
        // Larger than a 32-bit int can hold (2147483647), so the image also shows how a long count
        // fits.
        toolbar.update_rx_count(3000000000LL);
        toolbar.update_tx_count(1024);
        toolbar.update_status_lines({{"CTS", true}, {"DCD", true}});
        toolbar.resize(width, toolbar.sizeHint().height());

        ConnectionBar bar;
        bar.set_from_config(ZiltaConfig());
        bar.resize(width, bar.sizeHint().height());
        QList<QImage> shots;
        for (int i = 0; i < 7; ++i) {
            ConnectionBarProbe{bar}.type()->setCurrentIndex(i);
            QCOMPARE(ConnectionBarProbe{bar}.stack()->currentIndex(), i);
            shots << bar.grab().toImage();
        }
        shots << toolbar.grab().toImage();

        int height = 0;
        // The 2 extra pixels per image leave a black gap below it. The drawing loop must advance
        // by the same step, or the last images would fall outside the sheet.
        for (const QImage &s : shots)
            height += s.height() + 2;
        QImage sheet(width, height, QImage::Format_RGB32);
        sheet.fill(Qt::black);
        QPainter painter(&sheet);
        int y = 0;
        for (const QImage &s : shots) {
            painter.drawImage(0, y, s);
            y += s.height() + 2;
        }
        // The painter has to let go of the sheet before the image is saved.
        painter.end();
        // Written next to the test program, so each run replaces the image of the previous one.
        const QString path = QCoreApplication::applicationDirPath() + "/bars_dark.png";
        QVERIFY(sheet.save(path));
        qInfo("screenshot: %s", qPrintable(path));
    }
};

// Supplies a main() that creates the QApplication widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TstConnectionBar)
#include "tst_connection_bar.moc"
