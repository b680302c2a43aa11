#pragma once

// Helpers for driving widgets offscreen: answering file choosers without a
// dialog, handling the next modal box or popup menu, and finding controls.

#include "ui/file_chooser.h"

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMenu>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace korvane::test {

// Answers each file chooser with the next queued path (empty = cancelled)
// and records what was asked, for the life of the object.
class ChooserStub {
public:
    ChooserStub()
        : m_previous(set_file_chooser([this](const FileChooserRequest &request) {
            requests.append(request);
            return answers.isEmpty() ? QString() : answers.takeFirst();
        }))
    {
    }
    ~ChooserStub() { set_file_chooser(m_previous); }
    ChooserStub(const ChooserStub &) = delete;
    ChooserStub &operator=(const ChooserStub &) = delete;

    QStringList answers;
    QList<FileChooserRequest> requests;

private:
    FileChooser m_previous;
};

// Polls for a widget that `find` returns and hands it to `handle` once; gives
// up after 20 s so a missing box fails the test instead of hanging it.
inline void when_shown(std::function<QWidget *()> find, std::function<void(QWidget *)> handle)
{
    auto *timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, find, handle] {
        QWidget *widget = find();
        if (!widget && ++*tries < 2000)
            return;
        timer->stop();
        timer->deleteLater();
        if (widget)
            handle(widget);
    });
    timer->start(10);
}

// The next modal dialog or message box that opens.
inline void on_next_modal(std::function<void(QWidget *)> handle)
{
    when_shown([] { return QApplication::activeModalWidget(); }, std::move(handle));
}

// The next popup menu that opens.
inline void on_next_menu(std::function<void(QMenu *)> handle)
{
    when_shown([] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()); },
               [handle](QWidget *w) { handle(static_cast<QMenu *>(w)); });
}

// The menu's entries as texts, "-" for a separator.
inline QStringList menu_texts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// The first child control of `root` whose text is `text`.
template <class T = QAbstractButton>
T *find_control(const QWidget *root, const QString &text)
{
    for (T *child : root->findChildren<T *>())
        if (child->text() == text)
            return child;
    return nullptr;
}

} // namespace korvane::test
