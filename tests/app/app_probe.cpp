// The program's start-up, run exactly as the entry point runs it, with a
// hook that reports what start-up left once the event loop runs and then
// closes the window like a user would. With KORVANE_PROBE_REFUSED set it
// first opens a TCP link to a closed port and reports the error shown. With a path in KORVANE_SCREENSHOT it
// first shows a few lines of received data and saves a picture of the
// window as the display server shows it, then two more beside it: NAME-link
// with a TCP link open to a loopback peer (the link's fields locked) and
// NAME-split with "Combined view" off (the transmitted view shown).

#include "app/app.h"
#include "ui/bar_probes.h"
#include "ui/main_window_probe.h"
#include "ui/status_bar.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QHostAddress>
#include <QPixmap>
#include <QScreen>
#include <QSpinBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <functional>

using namespace korvane;

namespace {

void print(const char *key, const QString &value)
{
    std::printf("%s=%s\n", key, qPrintable(value));
}

void wait_ms(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

const char *const BOOT_LOG[] = {
    "U-Boot 2024.01 (Mar 12 2026 - 09:14:55 +0000)\r\n",
    "CPU:   STM32MP157 Rev.B\r\n",
    "DRAM:  512 MiB\r\n",
    "Loading kernel from mmc 0:4 ... OK\r\n",
    "Starting kernel ...\r\n",
    "[    0.000000] Booting Linux on physical CPU 0x0\r\n",
    "[    1.284113] eth0: link up, 100Mbps, full-duplex\r\n",
    "sensor-node login: ",
};

// Polls up to 30 s (a sanitizer build on a loaded machine).
bool wait_until(const std::function<bool()> &done)
{
    for (int i = 0; i < 1500 && !done(); ++i)
        wait_ms(20);
    return done();
}

void save_shot(MainWindow *window, const QString &path)
{
    // Past the byte view's resize debounce, so the picture is settled.
    wait_ms(600);
    const QPixmap shot = window->screen()->grabWindow(window->winId());
    print("screenshot", shot.save(path) ? path : QStringLiteral("failed"));
}

QString beside(const QString &path, const QString &tag)
{
    const QFileInfo info(path);
    return info.path() + QLatin1Char('/') + info.completeBaseName() + QLatin1Char('-') + tag +
           QLatin1Char('.') + info.suffix();
}

void screenshot(MainWindow *window, const QString &path)
{
    MainWindowProbe probe{*window};
    // The whole screen, as a user would open it up (the default position
    // would push a part of it off the screen).
    window->setGeometry(window->screen()->availableGeometry());
    for (const char *line : BOOT_LOG) {
        probe.receive(QByteArray(line));
        wait_ms(20);
    }
    probe.update_buffer_usage();
    save_shot(window, path);

    QTcpServer peer;
    if (!peer.listen(QHostAddress::LocalHost)) {
        print("screenshot", QStringLiteral("failed"));
        return;
    }
    ConnectionBarProbe bar{*probe.connection_bar()};
    bar.type()->setCurrentText(QStringLiteral("TCP"));
    bar.tcp_port()->setValue(peer.serverPort());
    probe.connect_requested();
    QTcpSocket *device = nullptr;
    if (!wait_until([&] {
            if (!device && peer.hasPendingConnections())
                device = peer.nextPendingConnection();
            return device && bar.connected();
        })) {
        print("screenshot", QStringLiteral("failed"));
        return;
    }
    const qint64 received = probe.rx_buffer().total_bytes();
    probe.send_data(QByteArray("root\r\n"));
    device->write("Password: ");
    wait_until([&] { return probe.rx_buffer().total_bytes() > received; });
    save_shot(window, beside(path, QStringLiteral("link")));

    probe.combined_view()->setChecked(false);
    save_shot(window, beside(path, QStringLiteral("split")));
    probe.disconnect_requested();
}

// A connect to a loopback port nobody listens on, so the link reports an
// error as the user would see it.
void refused_link(MainWindow *window)
{
    MainWindowProbe probe{*window};
    QTcpServer gone;
    if (!gone.listen(QHostAddress::LocalHost))
        return;
    const quint16 port = gone.serverPort();
    gone.close();
    ConnectionBarProbe bar{*probe.connection_bar()};
    bar.type()->setCurrentText(QStringLiteral("TCP"));
    bar.tcp_port()->setValue(port);
    probe.connect_requested();
    wait_until([&] { return probe.status_bar()->currentMessage().startsWith(QStringLiteral("Error: ")); });
    print("link_error", probe.status_bar()->currentMessage());
}

void report()
{
    QTimer::singleShot(0, qApp, [] {
        MainWindow *window = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *mw = qobject_cast<MainWindow *>(w))
                window = mw;
        if (!window) {
            print("window", QStringLiteral("none"));
            QCoreApplication::exit(3);
            return;
        }
        MainWindowProbe probe{*window};
        print("cwd", QDir::currentPath());
        const std::optional<QString> &config = probe.config_path();
        print("config", config ? QLatin1Char('"') + *config + QLatin1Char('"')
                               : QStringLiteral("none"));
        print("visible", QString::number(window->isVisible()));
        print("title", window->windowTitle());
        print("icon", QString::number(!QApplication::windowIcon().isNull()));
        print("theme", theme_value(ThemeManager::instance()->current()));
        print("app", QApplication::applicationName() + QLatin1Char('/') +
                         QApplication::organizationName());
        print("stdin", QFileInfo(QStringLiteral("/proc/self/fd/0")).symLinkTarget());
        print("stderr", QFileInfo(QStringLiteral("/proc/self/fd/2")).symLinkTarget());
        if (qEnvironmentVariableIsSet("KORVANE_PROBE_REFUSED"))
            refused_link(window);
        const QString shot = qEnvironmentVariable("KORVANE_SCREENSHOT");
        if (!shot.isEmpty())
            screenshot(window, shot);
        std::fflush(stdout);
        window->close();
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(report)

int main(int argc, char *argv[])
{
    return run(argc, argv);
}
