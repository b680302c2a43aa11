/*
 * Shows a sequence's name, description and text in editable fields and turns them into clean
 * values on request. The constructor keeps the three original strings, and both the first fill and
 * Undo run through _populate. The getters compute their result from the widgets at each call, and
 * sequence() adds the format block at that point, so the field itself never shows the wrapping.
 * Cancel does not restore the fields, so a caller has to check the result of exec() before it
 * reads them.
 */
#include "ui/sequence_edit_dialog.h"

#include "core/format_parser.h"
#include "core/whitespace.h"
#include "ui/long_line_edit.h"
#include "ui/text_fit.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace korvane {

namespace {

// Block letter for a format choice; "ASC" wraps nothing.
QString block_letter(const QString &format)
{
    // The names must match the entries of _fmt_combo. An entry without a case here gets no letter,
    // and its text is returned unwrapped.
    if (format == QLatin1StringView("HEX"))
        return QStringLiteral("h");
    if (format == QLatin1StringView("DEC"))
        return QStringLiteral("d");
    if (format == QLatin1StringView("BIN"))
        return QStringLiteral("b");
    return {};
}

} // namespace

SequenceEditDialog::SequenceEditDialog(QWidget *parent, const QString &name,
                                       const QString &description, const QString &sequence)
    : QDialog(parent)
    , _original_name(name)
    , _original_description(description)
    , _original_sequence(sequence)
{
    setWindowTitle(QStringLiteral("Edit Sequence"));
    setMinimumWidth(420);
    _setup_ui();
    _populate(name, description, sequence);
}

void SequenceEditDialog::_setup_ui()
{
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);

    _name_edit = new LongLineEdit;
    form->addRow(QStringLiteral("Item name"), _name_edit);

    _desc_edit = new QTextEdit;
    _desc_edit->setFixedHeight(100);
    // Pasted text loses its formatting, which fits a description that is read back as plain text.
    _desc_edit->setAcceptRichText(false);
    form->addRow(QStringLiteral("Description"), _desc_edit);

    _fmt_combo = new QComboBox;
    // "ASC" comes first and so is the starting choice: a stored sequence is not wrapped unless the
    // user picks another format.
    _fmt_combo->addItems({QStringLiteral("ASC"), QStringLiteral("HEX"), QStringLiteral("DEC"),
                          QStringLiteral("BIN")});
    fit_text_width(_fmt_combo, 64, WidthRule::FIXED);
    _fmt_combo->setToolTip(
        QStringLiteral("How to interpret the sequence text when it contains no\n"
                       "explicit format blocks: HEX/DEC/BIN wrap the input in\n"
                       "h[\u2026]/d[\u2026]/b[\u2026] on OK.  Ignored when blocks are present."));
    _seq_edit = new LongLineEdit;
    _seq_edit->setPlaceholderText(QStringLiteral("e.g. h[02] a[hello] d[13 10] b[01010101]"));
    fit_text_width(_seq_edit, 0);
    auto *seq_row = new QHBoxLayout;
    seq_row->addWidget(_fmt_combo);
    seq_row->addWidget(_seq_edit, 1);
    form->addRow(QStringLiteral("Sequence"), seq_row);
    layout->addLayout(form);

    auto *box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    _undo_btn = new QPushButton(QStringLiteral("Undo"));
    // The reset role neither accepts nor rejects, so Undo leaves the dialog open and needs its own
    // connection below.
    box->addButton(_undo_btn, QDialogButtonBox::ResetRole);
    layout->addWidget(box);

    connect(_undo_btn, &QPushButton::clicked, this, &SequenceEditDialog::_on_undo);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void SequenceEditDialog::_populate(const QString &name, const QString &description,
                                   const QString &sequence)
{
    _name_edit->setText(name);
    _desc_edit->setPlainText(description);
    _seq_edit->setText(sequence);
}

// Returns the three texts to what the constructor was given, however many edits were made. The
// format choice stays as it is.
void SequenceEditDialog::_on_undo()
{
    _populate(_original_name, _original_description, _original_sequence);
}

QString SequenceEditDialog::item_name() const
{
    return strip_white_space(_name_edit->text());
}

QString SequenceEditDialog::description() const
{
    return strip_white_space(_desc_edit->toPlainText());
}

// With DEC chosen, "13 10" becomes "d[13 10]". An empty text stays empty and does not turn into
// "d[]", and a text in which has_format_block finds a block is returned as typed, so blocks are
// not nested.
QString SequenceEditDialog::sequence() const
{
    const QString text = strip_white_space(_seq_edit->text());
    const QString letter = block_letter(_fmt_combo->currentText());
    if (text.isEmpty() || letter.isEmpty() || has_format_block(text))
        return text;
    return letter + QLatin1Char('[') + text + QLatin1Char(']');
}

} // namespace korvane
