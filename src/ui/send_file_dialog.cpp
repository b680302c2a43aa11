/*
 * Lets the user pick a file and two transfer options, and keeps Send disabled until there is a
 * path. The path enters only through the file chooser, since the field is read-only; its
 * textChanged signal then updates the button. Send and Cancel just end the dialog with accepted or
 * rejected, and the choices stay in the widgets for the getters to read.
 */
#include "ui/send_file_dialog.h"

#include "ui/file_chooser.h"
#include "ui/long_line_edit.h"
#include "ui/text_fit.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

SendFileDialog::SendFileDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Send File"));
    setMinimumWidth(420);
    _setup_ui();
    _connect_signals();
    // No text change has been signalled yet, so Send would start enabled without this call.
    _update_send_enabled();
}

void SendFileDialog::_setup_ui()
{
    auto *layout = new QVBoxLayout(this);

    auto *file_row = new QHBoxLayout;
    file_row->addWidget(new QLabel(QStringLiteral("File:")));
    _path_edit = new LongLineEdit;
    // Read-only stops typing but not setText, which is how _on_browse fills the field.
    _path_edit->setReadOnly(true);
    _path_edit->setPlaceholderText(QStringLiteral("No file selected"));
    file_row->addWidget(_path_edit, 1);
    _btn_browse = new QPushButton(QStringLiteral("Browse..."));
    // Not auto-default: after browsing, Return must press "Send", not
    // "Browse..." again.
    _btn_browse->setAutoDefault(false);
    file_row->addWidget(_btn_browse);
    layout->addLayout(file_row);

    auto *options = new QHBoxLayout;
    _cb_binary = new QCheckBox(QStringLiteral("Binary (raw)"));
    _cb_binary->setChecked(true);
    _cb_xonxoff = new QCheckBox(QStringLiteral("XON/XOFF"));
    _cb_xonxoff->setToolTip(
        QStringLiteral("Enable software flow control for the duration of the transfer.\n"
                       "The receiving device can pause transmission by sending XOFF\n"
                       "and resume with XON."));
    options->addWidget(_cb_binary);
    options->addSpacing(20);
    options->addWidget(_cb_xonxoff);
    options->addStretch();
    layout->addLayout(options);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    _btn_send = new QPushButton(QStringLiteral("Send"));
    // Return presses this button; while it is disabled, Return does nothing.
    _btn_send->setDefault(true);
    fit_text_width(_btn_send, 80, WidthRule::FIXED);
    _btn_cancel = new QPushButton(QStringLiteral("Cancel"));
    // An auto-default Cancel would take over as the default button when it gets the focus, and
    // Return would then cancel.
    _btn_cancel->setAutoDefault(false);
    fit_text_width(_btn_cancel, 80, WidthRule::FIXED);
    buttons->addWidget(_btn_send);
    buttons->addWidget(_btn_cancel);
    layout->addLayout(buttons);
}

void SendFileDialog::_connect_signals()
{
    connect(_btn_browse, &QPushButton::clicked, this, &SendFileDialog::_on_browse);
    connect(_btn_send, &QPushButton::clicked, this, &QDialog::accept);
    connect(_btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // textChanged also fires for setText, unlike textEdited, which reports typing only and would
    // miss a browsed path.
    connect(_path_edit, &QLineEdit::textChanged, this, &SendFileDialog::_update_send_enabled);
}

QString SendFileDialog::file_path() const { return _path_edit->text(); }
bool SendFileDialog::binary() const { return _cb_binary->isChecked(); }
bool SendFileDialog::xonxoff() const { return _cb_xonxoff->isChecked(); }

void SendFileDialog::_on_browse()
{
    const QString path = choose_file_to_send(this);
    // An empty result keeps the path chosen earlier, so leaving the chooser without a file does
    // not disable Send again.
    if (!path.isEmpty())
        _path_edit->setText(path);
}

void SendFileDialog::_update_send_enabled()
{
    _btn_send->setEnabled(!_path_edit->text().isEmpty());
}

} // namespace korvane
