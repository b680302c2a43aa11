// Start-up: the program run as a process (arguments, working directory,
// names, icon, theme, the shown window, the exit status) and the icon lookup.

#include "app/app.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace korvane;

namespace {

struct Run {
    int exit_code = -1;
    QMap<QString, QString> report;
};

// Starts the program with its standard input and error closed.
constexpr int CLOSED_STREAMS = -2;

// Runs the program's start-up; its hook reports and closes the window.
// `stderr_fd`, when given, becomes the program's standard error.
Run run_probe(const QStringList &args, const QString &cwd, int stderr_fd = -1)
{
    QProcess process;
    if (stderr_fd >= 0)
        process.setChildProcessModifier([stderr_fd] { ::dup2(stderr_fd, STDERR_FILENO); });
    if (stderr_fd == CLOSED_STREAMS) {
        process.setChildProcessModifier([] {
            ::close(STDIN_FILENO);
            ::close(STDERR_FILENO);
        });
    }
    process.setProgram(QStringLiteral(APP_PROBE));
    process.setArguments(args);
    process.setWorkingDirectory(cwd);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start();
    Run run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    if (process.exitStatus() == QProcess::NormalExit)
        run.exit_code = process.exitCode();
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            run.report.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return run;
}

void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

} // namespace

class TstApp : public QObject {
    Q_OBJECT

private slots:
    void start_up_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("config");
        QTest::newRow("no argument") << QStringList() << "none";
        QTest::newRow("missing file") << QStringList{"missing.cfg"} << "\"missing.cfg\"";
        QTest::newRow("empty argument is a path") << QStringList{""} << "\"\"";
        QTest::newRow("only the first counts") << QStringList{"a.cfg", "b.cfg"} << "\"a.cfg\"";
        QTest::newRow("Qt's own options removed")
            << QStringList{"-platform", "offscreen", "c.cfg"} << "\"c.cfg\"";
    }
    void start_up()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, config);
        QTemporaryDir cwd;
        QVERIFY(cwd.isValid());
        const Run run = run_probe(args, cwd.path());
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.report.value("config"), config);
        QCOMPARE(run.report.value("cwd"), QDir(cwd.path()).canonicalPath());
        QCOMPARE(run.report.value("visible"), QStringLiteral("1"));
        QCOMPARE(run.report.value("title"), QStringLiteral("Korvane 1.5.0"));
        QCOMPARE(run.report.value("theme"), QStringLiteral("dark"));
        QCOMPARE(run.report.value("app"), QStringLiteral("Korvane/Korvane"));
        // The build puts the resources folder beside the program.
        QCOMPARE(run.report.value("icon"), QStringLiteral("1"));
    }

    // Started from "/", the program works three levels above its own folder.
    void start_from_root()
    {
        const QString exe_dir = QFileInfo(QStringLiteral(APP_PROBE)).canonicalPath();
        const Run run = run_probe({}, QStringLiteral("/"));
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.report.value("cwd"),
                 QDir(exe_dir + QStringLiteral("/../../..")).canonicalPath());
    }

    // A standard error whose reader has gone (a pipe into a tool that
    // ended) costs the program its line about a link error, nothing more.
    void standard_error_gone()
    {
        int fds[2];
        QVERIFY(::pipe(fds) == 0);
        ::close(fds[0]);
        QTemporaryDir cwd;
        QVERIFY(cwd.isValid());
        qputenv("KORVANE_PROBE_REFUSED", "1");
        const Run run = run_probe({QStringLiteral("-platform"), QStringLiteral("offscreen")},
                                  cwd.path(), fds[1]);
        qunsetenv("KORVANE_PROBE_REFUSED");
        ::close(fds[1]);
        QCOMPARE(run.exit_code, 0);
        QVERIFY2(run.report.value("link_error").startsWith(QStringLiteral("Error: ")),
                 qPrintable(run.report.value("link_error")));
    }

    // Started with standard input and error closed (by a launcher, or
    // "2>&-"): the files the program opens next (the display connection, a
    // saved file) must not take their places, or Qt's warnings would be
    // written into them.
    void closed_standard_streams()
    {
        QTemporaryDir cwd;
        QVERIFY(cwd.isValid());
        const Run run = run_probe({}, cwd.path(), CLOSED_STREAMS);
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.report.value("visible"), QStringLiteral("1"));
        QCOMPARE(run.report.value("stdin"), QStringLiteral("/dev/null"));
        QCOMPARE(run.report.value("stderr"), QStringLiteral("/dev/null"));
    }

    void icon_lookup_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("dirs");
        QTest::addColumn<QString>("found");
        const QString nested = QStringLiteral("Korvane/resources/Korvane.png");
        const QString plain = QStringLiteral("resources/Korvane.png");
        QTest::newRow("both folders: the nested one") << QStringList{nested, plain}
                                                      << QStringList() << nested;
        QTest::newRow("only the plain folder") << QStringList{plain} << QStringList() << plain;
        QTest::newRow("nested folder without the file")
            << QStringList{plain} << QStringList{"Korvane/resources"} << "";
        QTest::newRow("neither") << QStringList() << QStringList() << "";
        QTest::newRow("icon name is a folder") << QStringList() << QStringList{plain} << "";
    }
    void icon_lookup()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, dirs);
        QFETCH(QString, found);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QDir dir(root.path());
        for (const QString &d : dirs)
            QVERIFY(dir.mkpath(d));
        for (const QString &f : files)
            touch(dir.filePath(f));
        QCOMPARE(window_icon_path(root.path()), found.isEmpty() ? QString() : dir.filePath(found));
    }
};

QTEST_MAIN(TstApp)
#include "tst_app.moc"
