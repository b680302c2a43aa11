#pragma once

// Every file chooser of the widgets goes through choose_file(), so the
// program has one place that opens a QFileDialog and tests can put their own
// answer in its place instead of blocking on a modal dialog.

#include <QString>

#include <functional>

class QWidget;

namespace korvane {

enum class FileChooserKind { Open, Save };

struct FileChooserRequest {
    FileChooserKind kind = FileChooserKind::Open;
    QWidget *parent = nullptr;
    QString caption;
    QString directory; // empty: the chooser's own default
    QString filter;    // ";;"-separated, as QFileDialog takes it
};

// Gives the chosen path, or the empty text when the user cancelled.
using FileChooser = std::function<QString(const FileChooserRequest &)>;

// Runs the chooser in force: QFileDialog::getOpenFileName/getSaveFileName
// unless another was installed.
QString choose_file(const FileChooserRequest &request);

// The chooser every "send a file" control opens: one existing file, caption
// "Select file to send", the chooser's own start folder, "All Files (*)".
QString choose_file_to_send(QWidget *parent);

// Installs `chooser` in place of the dialogs; an empty function restores them.
// Gives the chooser that was in force before.
FileChooser set_file_chooser(FileChooser chooser);

} // namespace korvane
