// Every label, button, check box, combo-box entry and placeholder of the shown
// main window shows its whole text, in both themes (also after a switch from
// the menu), at the configuration's default window size and at 1280x800. Each control is measured with its own
// font against the room its style leaves for text (the contents rectangle
// less borders and the style sheet's padding).

#include "core/config.h"
#include "ui/autosend_dialog.h"
#include "ui/connection_bar.h"
#include "ui/input_area.h"
#include "ui/main_window_probe.h"
#include "ui/output_toolbar.h"
#include "ui/sequence_panel.h"
#include "ui/send_file_dialog.h"
#include "ui/sequence_edit_dialog.h"
#include "ui/text_fit.h"
#include "ui/theme.h"

#include <QApplication>
#include <QComboBox>
#include <QHash>
#include <QTest>

#include <functional>
#include <utility>
#include <memory>

using namespace korvane;

namespace {

// Texts left out on purpose: none so far. An entry names the text exactly.
const QStringList LEFT_OUT = {};

int text_width(const QWidget *w, const QString &text)
{
    int widest = 0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, w->fontMetrics().horizontalAdvance(line));
    return widest;
}

// One line per text that does not fit in the shown widgets under root.
QStringList cut_texts(QWidget *root)
{
    QStringList cut;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(root))
            continue;
        const int room = text_room(w);
        for (const QString &text : shown_texts(w)) {
            if (LEFT_OUT.contains(text))
                continue;
            const int width = text_width(w, text);
            if (width > room)
                cut.append(QStringLiteral("%1 \"%2\": needs %3 px, has %4")
                               .arg(QString::fromLatin1(w->metaObject()->className()), text)
                               .arg(width)
                               .arg(room));
        }
    }
    cut.removeDuplicates();
    return cut;
}

void settle()
{
    // Layout requests are posted events; two passes let nested layouts follow.
    for (int i = 0; i < 2; ++i)
        QApplication::processEvents();
}

QComboBox *combo_holding(QWidget *root, const QString &item)
{
    for (QComboBox *combo : root->findChildren<QComboBox *>())
        if (combo->findText(item) >= 0)
            return combo;
    return nullptr;
}

} // namespace

class TstTextFit : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { ThemeManager::instance()->set_theme(Theme::DARK); }

    void main_window_texts_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("switched");
        const ZiltaConfig defaults;
        const QSize config_size(int(defaults.window_width), int(defaults.window_height));
        for (Theme theme : THEMES) {
            for (QSize size : {config_size, QSize(1280, 800)})
                for (bool switched : {false, true})
                    QTest::addRow("%s %dx%d%s", qPrintable(theme_value(theme)), size.width(),
                                  size.height(), switched ? " from the menu" : "")
                        << int(theme) << size << switched;
        }
    }

    // Walks the window in each state that changes a text: every connection
    // page, the connect button's three words, the custom newline field and
    // the protocol hint of the input line.
    void main_window_texts()
    {
        QFETCH(int, theme);
        QFETCH(QSize, size);
        QFETCH(bool, switched);
        // Switched: built under the other theme, then switched as a user does.
        const Theme other = Theme(theme) == Theme::DARK ? Theme::LIGHT : Theme::DARK;
        ThemeManager::instance()->set_theme(switched ? other : Theme(theme));
        // An empty path: no file is read, the defaults apply.
        auto window = std::make_unique<MainWindow>(QString());
        MainWindowProbe probe{*window};
        window->resize(size);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        settle();
        if (switched) {
            probe.theme_actions()[Theme(theme)]->trigger();
            settle();
        }

        QStringList cut;
        QHash<QString, bool> seen;
        const auto check = [&](const QString &state) {
            settle();
            for (const QString &line : cut_texts(window.get()))
                if (!std::exchange(seen[line], true))
                    cut.append(state + QStringLiteral(": ") + line);
        };
        check(QStringLiteral("start"));

        ConnectionBar *bar = probe.connection_bar();
        QComboBox *type = combo_holding(bar, QStringLiteral("SSH"));
        QVERIFY(type);
        for (int i = 1; i < type->count(); ++i) {
            type->setCurrentIndex(i);
            check(type->currentText());
        }
        type->setCurrentIndex(0);
        bar->set_connecting_state(true);
        check(QStringLiteral("connecting"));
        bar->set_connecting_state(false);
        bar->set_connected_state(true);
        check(QStringLiteral("connected"));
        bar->set_connected_state(false);

        QComboBox *newline_at = combo_holding(probe.output_toolbar(), QStringLiteral("Custom"));
        QVERIFY(newline_at);
        newline_at->setCurrentText(QStringLiteral("Custom"));
        QComboBox *protocol = combo_holding(probe.input_area(), QStringLiteral("Quen"));
        QVERIFY(protocol);
        protocol->setCurrentText(QStringLiteral("Quen"));
        check(QStringLiteral("custom newline, protocol"));

        QVERIFY2(cut.isEmpty(), qPrintable(QStringLiteral("\n") + cut.join(QLatin1Char('\n'))));
    }

    void dialog_texts_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<int>("dialog");
        const char *const names[] = {"send file", "autosend", "sequence edit"};
        for (Theme theme : THEMES)
            for (int d = 0; d < 3; ++d)
                QTest::addRow("%s %s", qPrintable(theme_value(theme)), names[d]) << int(theme) << d;
    }

    // The dialogs open at their own size.
    void dialog_texts()
    {
        QFETCH(int, theme);
        QFETCH(int, dialog);
        ThemeManager::instance()->set_theme(Theme(theme));
        const std::function<std::unique_ptr<QDialog>()> makers[] = {
            [] { return std::make_unique<SendFileDialog>(); },
            [] { return std::make_unique<AutosendDialog>(); },
            [] { return std::make_unique<SequenceEditDialog>(); },
        };
        std::unique_ptr<QDialog> d = makers[dialog]();
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        settle();
        const QStringList cut = cut_texts(d.get());
        QVERIFY2(cut.isEmpty(), qPrintable(QStringLiteral("\n") + cut.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(TstTextFit)
#include "tst_text_fit.moc"
