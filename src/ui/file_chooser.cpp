/*
 * Sends a request for a file path to an installed chooser function, or to Qt's static modal
 * dialogs while none is installed. choose_file() reads one program-wide slot, and
 * set_file_chooser() swaps it.
 */
#include "ui/file_chooser.h"

#include <QFileDialog>

#include <utility>

namespace korvane {

namespace {

QString run_dialog(const FileChooserRequest &request)
{
    if (request.kind == FileChooserKind::Save)
        return QFileDialog::getSaveFileName(request.parent, request.caption, request.directory,
                                            request.filter);
    return QFileDialog::getOpenFileName(request.parent, request.caption, request.directory,
                                        request.filter);
}

FileChooser &installed()
{
    // Built on first use, so it exists even when a static initialiser asks for it.
    static FileChooser chooser;
    return chooser;
}

} // namespace

QString choose_file(const FileChooserRequest &request)
{
    // A copy, so a chooser that installs another while it runs stays alive.
    const FileChooser chooser = installed();
    return chooser ? chooser(request) : run_dialog(request);
}

QString choose_file_to_send(QWidget *parent)
{
    return choose_file({FileChooserKind::Open, parent, QStringLiteral("Select file to send"),
                        QString(), QStringLiteral("All Files (*)")});
}

FileChooser set_file_chooser(FileChooser chooser)
{
    // The returned function can be passed back in to undo the swap.
    return std::exchange(installed(), std::move(chooser));
}

} // namespace korvane
