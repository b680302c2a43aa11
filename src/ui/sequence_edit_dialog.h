#pragma once

// "Edit Sequence": edits one stored sequence's name, description and text.
// The format choice wraps a text without any format block in one block of
// that kind when read back (HEX + "0A FF" gives "h[0A FF]"). Built for one
// use by the sequence panel, run modally and read through the getters once
// accepted. Validates nothing. Interface thread only.

#include <QDialog>
#include <QString>

class QComboBox;
class QLineEdit;
class QPushButton;
class QTextEdit;

namespace korvane {

class SequenceEditDialog : public QDialog {
    Q_OBJECT

public:
    explicit SequenceEditDialog(QWidget *parent = nullptr, const QString &name = {},
                                const QString &description = {},
                                const QString &sequence = {});

    // Each with white space removed at both ends; sequence() also wraps.
    QString item_name() const;
    QString description() const;
    QString sequence() const;

private:
    void _setup_ui();
    void _populate(const QString &name, const QString &description, const QString &sequence);
    void _on_undo();

    const QString _original_name;
    const QString _original_description;
    const QString _original_sequence;

    QLineEdit *_name_edit = nullptr;
    QTextEdit *_desc_edit = nullptr;
    QComboBox *_fmt_combo = nullptr;
    QLineEdit *_seq_edit = nullptr;
    QPushButton *_undo_btn = nullptr;
};

} // namespace korvane
