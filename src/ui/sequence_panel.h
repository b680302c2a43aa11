#pragma once

// "Sequence Overview": every open sequence file as a bold header row followed
// by its sequences as indented rows, plus new sequences that belong to no file
// yet. The rows are the model: loading turns a file's items into rows, edits,
// moves and removals change rows only, and saving builds the file anew from
// the rows of its group (the rows carrying its path, in list order).
//
// A sequence leaves the panel only through send_sequence (double-click,
// Enter, "Send") and insert_to_input; the main window sends it or puts it in
// the input line. Open files are keyed by their clean absolute path, so one
// file reached by two spellings is one group. Interface thread only.

#include "core/sequence.h"

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QWidget>

class QLabel;
class QListWidget;
class QListWidgetItem;

namespace korvane {

struct PainterColors;
class MessageError;

namespace detail {

// Caps every row at the view font's line height plus a small pad.
class CompactItemDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int VERTICAL_PAD = 4;
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace detail

class SequencePanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int ROLE_FILE_PATH = Qt::UserRole;
    static constexpr int ROLE_SEQUENCE = Qt::UserRole + 1;
    static constexpr int ROLE_DESCRIPTION = Qt::UserRole + 2;
    static constexpr int ROLE_IS_HEADER = Qt::UserRole + 3;

    explicit SequencePanel(QWidget *parent = nullptr);

    // Opens the file, or reopens it (dropping unsaved row changes) when open.
    // A file that is there but unreadable opens without rows, and a box says so.
    void load_file(const QString &path);
    // As load_file, but why the file was not read is returned for the caller
    // to show (empty when it was read), with no box.
    QString load_file_quietly(const QString &path);
    // Write one group. Both throw MessageError (FileError, or ValueError for
    // a character a file cannot store) and then leave the panel unchanged.
    void save_file(const QString &path);
    void save_file_as(const QString &source_path, const QString &dest_path);
    // Drops the file's header and rows; the file on disk is not touched.
    void close_file(const QString &path);
    // Clean absolute paths, in the order they were opened.
    QStringList get_open_files() const;
    // An existing folder is taken whole, else the folder part of the path.
    void set_working_dir(const QString &path);
    QString working_dir() const { return _working_dir; }

    // Appends a sequence of no file at the very end of the list.
    void add_sequence(const QString &name, const QString &sequence,
                      const QString &description = {});
    // Removes the current sequence row, if any.
    void remove_selected();

signals:
    void send_sequence(const QString &sequence);
    void insert_to_input(const QString &sequence);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct OpenFile {
        QString path;
        SequenceFile file;
        bool unreadable = false; // there, but not read: never overwritten by Save
    };

    void _setup_ui();
    void _connect_signals();
    void _apply_theme(const PainterColors &colors);

    void _add_header_item(const QString &file_path);
    void _add_list_item(const SequenceItem &seq_item, const QString &file_path);
    static QSize _compact_size_hint(const QFont &font);
    QList<QListWidgetItem *> _group_items(const QString &source_path) const;
    qsizetype _file_index(const QString &path) const;

    void _on_item_activated(QListWidgetItem *row);
    void _on_context_menu(const QPoint &pos);
    void _edit_item(QListWidgetItem *row);
    void _move_item(int row, int direction);
    void _remove_row(QListWidgetItem *row);
    void _on_add_clicked();
    void _on_open_clicked();
    void _on_save_clicked(const QString &source_path = {});
    void _show_save_error(const MessageError &error);

    QList<OpenFile> _files;
    QString _working_dir;
    QLabel *_title = nullptr;
    QListWidget *_list = nullptr;
};

} // namespace korvane
