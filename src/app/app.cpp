#include "app/app.h"

#include "ui/main_window.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace korvane {

namespace {

// A process started from "/" (as a desktop launcher may do) works three
// levels above the executable's folder, where a bundle's folder would be.
// Runs before the application object exists, so it reads the executable's
// path from the system.
void settle_working_directory()
{
    if (QDir::currentPath() != QStringLiteral("/"))
        return;
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (exe.isEmpty())
        return;
    // A failing change is ignored.
    if (QDir::setCurrent(QFileInfo(exe).absolutePath()))
        QDir::setCurrent(QStringLiteral("../../../"));
}

// A standard stream closed at start (by a launcher, or "2>&-") would be
// taken by the next file opened, the display connection first, and Qt's
// warnings would be written into it: the window then never paints.
void open_missing_standard_streams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int null_fd =
            ::open("/dev/null", (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_NOCTTY);
        // The lowest free number, so normally `fd` itself.
        if (null_fd >= 0 && null_fd != fd) {
            ::dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
}

} // namespace

QString window_icon_path(const QString &exe_dir)
{
    const QDir dir(exe_dir);
    QString res_dir = dir.filePath(QStringLiteral("Korvane/resources"));
    if (!QFileInfo(res_dir).isDir())
        res_dir = dir.filePath(QStringLiteral("resources"));
    const QString png = QDir(res_dir).filePath(QStringLiteral("Korvane.png"));
    const QFileInfo info(png);
    return info.isFile() ? png : QString();
}

void _disable_macos_services_menu() {}

int run(int argc, char **argv)
{
    // A standard error whose reader has gone (a pipe into a tool that ended)
    // must not end the program at its next line about a link error or from
    // Qt; sockets and saved files handle a broken pipe themselves.
    std::signal(SIGPIPE, SIG_IGN);
    open_missing_standard_streams();
    settle_working_directory();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvane"));
    QApplication::setOrganizationName(QStringLiteral("Korvane"));

    const QString icon = window_icon_path(QCoreApplication::applicationDirPath());
    if (!icon.isEmpty())
        QApplication::setWindowIcon(QIcon(icon));

    ThemeManager::instance()->set_theme(Theme::DARK);

    // Qt has taken its own options out of the list by now; an empty first
    // argument is a given path.
    const QStringList args = QCoreApplication::arguments();
    std::optional<QString> config_path;
    if (args.size() > 1)
        config_path = args.at(1);

    MainWindow window(config_path);
    window.show();
    QTimer::singleShot(0, &_disable_macos_services_menu);
    return app.exec();
}

} // namespace korvane
