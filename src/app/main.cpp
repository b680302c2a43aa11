#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvane"));
    QApplication::setOrganizationName(QStringLiteral("Korvane"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Korvane"));
    window.resize(1000, 700);
    window.show();
    return app.exec();
}
