/*
 * Shows sequence files as groups in one flat list and sends, edits, moves and saves their rows. A
 * loaded group is a bold header with its items, all tagged with the same key in ROLE_FILE_PATH;
 * newly added rows have an empty path and no header. The rows are the live data: edits change them
 * alone, and a save builds a SequenceFile from them, writes it, then refreshes the record in
 * _files. Paths go through file_key first, because groups are found by exact string comparison.
 * The menu handlers catch save errors and show them.
 */
#include "ui/sequence_panel.h"

#include "core/errors.h"
#include "core/whitespace.h"
#include "ui/file_chooser.h"
#include "ui/sequence_edit_dialog.h"
#include "ui/theme.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QTextDocument>
#include <QVBoxLayout>

namespace korvane {

namespace {

// The indent is part of the row's text, so item_from_row and _edit_item strip it again. A name
// therefore cannot keep blanks of its own at either end.
const QString INDENT = QStringLiteral("    ");
const QString FILE_FILTER = QStringLiteral("Zilta Sequence Files (*.zqs);;All Files (*)");
const QString SAVE_TITLE = QStringLiteral("Save Sequence File");

// One spelling per file: a relative path from the settings and the absolute
// one from a dialog must name the same group. New sequences keep the empty path.
QString file_key(const QString &path)
{
    if (path.isEmpty())
        return path;
    // With /data as the current folder, "seq/../a.zqs" becomes "/data/a.zqs". Symbolic links are
    // not resolved, so two links to one file count as two files.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString last_component(const QString &path)
{
    // Without a slash lastIndexOf gives -1, and mid(0) returns the whole path.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The file name without its extension; a dot preceded only by dots starts none.
QString base_name(const QString &path)
{
    const QString name = last_component(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // In "a.b.zqs" the last dot is at 3 and the "a" before it ends the search, which gives "a.b".
    // In ".zqs" nothing comes before the dot and in "..zqs" only another dot does, so both names
    // stay whole.
    for (qsizetype i = 0; i < dot; ++i)
        if (name.at(i) != QLatin1Char('.'))
            return name.left(dot);
    return name;
}

// Tool tips render markup; a description or path is shown as the text it is.
QString plain_tool_tip(const QString &text)
{
    return Qt::convertFromPlainText(text);
}

QString text_role(const QListWidgetItem *row, int role)
{
    return row->data(role).toString();
}

bool is_header(const QListWidgetItem *row)
{
    return row->data(SequencePanel::ROLE_IS_HEADER).toBool();
}

// Stripping removes INDENT, so "    Ping" gives "Ping". The fields are filled by position as name,
// description, sequence; as all three are texts, a swap would still compile.
SequenceItem item_from_row(const QListWidgetItem *row)
{
    return SequenceItem{strip_white_space(row->text()),
                        text_role(row, SequencePanel::ROLE_DESCRIPTION),
                        text_role(row, SequencePanel::ROLE_SEQUENCE)};
}

void set_description(QListWidgetItem *row, const QString &description)
{
    row->setData(SequencePanel::ROLE_DESCRIPTION, description);
    // The conversion wraps even an empty text in markup, so an empty description gets an empty
    // string instead and shows no tip.
    row->setToolTip(description.isEmpty() ? QString() : plain_tool_tip(description));
}

} // namespace

namespace detail {

// Caps the height at the view's font height plus VERTICAL_PAD; lower rows and the width pass
// through unchanged.
QSize CompactItemDelegate::sizeHint(const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const int limit = option.fontMetrics.height() + VERTICAL_PAD;
    if (size.height() > limit)
        size.setHeight(limit);
    return size;
}

} // namespace detail

SequencePanel::SequencePanel(QWidget *parent)
    : QWidget(parent)
{
    _setup_ui();
    _connect_signals();
    // _setup_ui has applied the current colours once; this connection covers later theme changes.
    connect(ThemeManager::instance(), &ThemeManager::theme_changed, this,
            &SequencePanel::_apply_theme);
}

void SequencePanel::_setup_ui()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    _title = new QLabel(QStringLiteral("Sequence Overview"));
    layout->addWidget(_title);

    _list = new QListWidget;
    _list->setSpacing(0);
    // The view may use one row's size for all of them, so headers and items have to follow the
    // same height rule.
    _list->setUniformItemSizes(true);
    // A view does not own its delegate; the list is passed as parent so that it deletes it.
    _list->setItemDelegate(new detail::CompactItemDelegate(_list));
    // Has to come after _title and _list are created, because _apply_theme styles both.
    _apply_theme(ThemeManager::instance()->colors());
    _list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Without this policy the list does not emit customContextMenuRequested, and the menu would
    // not open.
    _list->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(_list, 1);
}

void SequencePanel::_connect_signals()
{
    // Not itemActivated: styles that activate on a single click would send
    // on every click. A sequence goes out on double-click or Enter only.
    connect(_list, &QListWidget::itemDoubleClicked, this, &SequencePanel::_on_item_activated);
    _list->installEventFilter(this);
    connect(_list, &QListWidget::customContextMenuRequested, this,
            &SequencePanel::_on_context_menu);
}

// Takes Return and Enter before the list sees them. Both are consumed even when no row is current,
// so they do not travel on to a parent widget.
bool SequencePanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _list && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (QListWidgetItem *row = _list->currentItem())
                _on_item_activated(row);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SequencePanel::_apply_theme(const PainterColors &colors)
{
    // The colour is appended as style text, so seq_title_color has to be a complete declaration
    // and not a bare colour value.
    _title->setStyleSheet(QStringLiteral("font-weight: bold; ") + colors.seq_title_color);
    const QString list_style = colors.seq_list_style.value_or(QString());
    _list->setStyleSheet(list_style.isEmpty()
                             ? QStringLiteral("QListWidget::item { padding: 0px 2px; margin: 0px; }")
                             : list_style);
}

// --- rows ---

QSize SequencePanel::_compact_size_hint(const QFont &font)
{
    return QSize(-1, QFontMetrics(font).height() + detail::CompactItemDelegate::VERTICAL_PAD);
}

// The header carries the same key as its items, so close_file removes the whole group in one pass,
// while the header mark keeps it out of _group_items and so out of saved files.
void SequencePanel::_add_header_item(const QString &file_path)
{
    auto *row = new QListWidgetItem(base_name(file_path));
    row->setData(ROLE_IS_HEADER, true);
    row->setData(ROLE_FILE_PATH, file_path);
    row->setData(ROLE_SEQUENCE, QString());
    row->setData(ROLE_DESCRIPTION, QString());
    QFont font = row->font();
    font.setBold(true);
    row->setFont(font);
    row->setData(Qt::SizeHintRole, _compact_size_hint(font));
    // Not selectable, but still enabled, so it receives double-clicks; the row actions therefore
    // test is_header themselves.
    row->setFlags(Qt::ItemIsEnabled);
    row->setToolTip(plain_tool_tip(file_path));
    _list->addItem(row);
}

// Adds at the end of the list, whatever group file_path names. Callers keep a group together by
// adding its header and items in one go.
void SequencePanel::_add_list_item(const SequenceItem &seq_item, const QString &file_path)
{
    auto *row = new QListWidgetItem(INDENT + seq_item.name);
    row->setData(ROLE_IS_HEADER, false);
    row->setData(ROLE_FILE_PATH, file_path);
    row->setData(ROLE_SEQUENCE, seq_item.sequence);
    set_description(row, seq_item.description);
    row->setData(Qt::SizeHintRole, _compact_size_hint(row->font()));
    _list->addItem(row);
}

// Membership goes by the stored key and not by position. The result follows the list order, which
// is how moved rows reach the file in their new order.
QList<QListWidgetItem *> SequencePanel::_group_items(const QString &source_path) const
{
    QList<QListWidgetItem *> members;
    for (int i = 0; i < _list->count(); ++i) {
        QListWidgetItem *row = _list->item(i);
        if (!is_header(row) && text_role(row, ROLE_FILE_PATH) == source_path)
            members.append(row);
    }
    return members;
}

qsizetype SequencePanel::_file_index(const QString &path) const
{
    for (qsizetype i = 0; i < _files.size(); ++i)
        if (_files[i].path == path)
            return i;
    return -1;
}

// Serves double-click, Enter and the Send entry. Headers and empty sequences are ignored, so a row
// made by "New sequence" sends nothing until it has been given a text.
void SequencePanel::_on_item_activated(QListWidgetItem *row)
{
    if (!row || is_header(row))
        return;
    const QString sequence = text_role(row, ROLE_SEQUENCE);
    if (!sequence.isEmpty())
        emit send_sequence(sequence);
}

// --- files ---

void SequencePanel::load_file(const QString &path)
{
    const QString problem = load_file_quietly(path);
    if (!problem.isEmpty())
        QMessageBox::warning(this, QStringLiteral("Open Sequence File"), problem);
}

// Returns an empty string on success and for an empty path, otherwise a text for the user. The
// caller decides whether to show it, as load_file does.
QString SequencePanel::load_file_quietly(const QString &path)
{
    const QString key = file_key(path);
    if (key.isEmpty())
        return {};
    // A reload drops the old group with its unsaved edits, and the file comes back at the end of
    // the list.
    if (_file_index(key) >= 0)
        close_file(key);

    const std::optional<SequenceFile> read = read_sequences(key);
    // A file that could not be read is recorded too, without items and marked unreadable. The mark
    // makes save_file refuse, since writing the empty group would destroy the content on disk.
    _files.append({key, read.value_or(SequenceFile()), !read});
    _add_header_item(key);
    for (const SequenceItem &item : _files.constLast().file.items)
        _add_list_item(item, key);

    if (read)
        return {};
    return QStringLiteral("%1 could not be read as a sequence file. It is shown without "
                          "sequences, and Save will not overwrite it.")
        .arg(key);
}

// Throws instead of showing a message, so callers must catch. An open file whose rows were all
// removed is still written, with no items, whereas save_file_as returns for an empty group.
void SequencePanel::save_file(const QString &path)
{
    const QString key = file_key(path);
    const qsizetype index = _file_index(key);
    if (index >= 0 && _files[index].unreadable)
        throw FileError(QStringLiteral("%1 could not be read when it was opened, so it is not "
                                       "overwritten. Reload it once it is readable.")
                            .arg(key));
    SequenceFile seq_file;
    for (const QListWidgetItem *row : _group_items(key))
        seq_file.items.append(item_from_row(row));
    save_sequences(seq_file, key);
    // Reached only if save_sequences did not throw, so a failed save leaves the record as it was.
    if (index >= 0)
        _files[index].file = std::move(seq_file);
}

// Writes the file before it changes rows or records, so a throw from save_sequences leaves the
// panel as it was. Afterwards a group with a header is renamed where it stands, and rows without
// one are rebuilt as a new group at the end.
void SequencePanel::save_file_as(const QString &source_path, const QString &dest_path)
{
    const QString source = file_key(source_path);
    const QString dest = file_key(dest_path);
    QList<QListWidgetItem *> members = _group_items(source);
    if (members.isEmpty())
        return;
    SequenceFile seq_file;
    for (const QListWidgetItem *row : members)
        seq_file.items.append(item_from_row(row));
    save_sequences(seq_file, dest);

    // The keys are compared, so another spelling of the same path counts as well. Without this
    // return the next step would close the very group that was just saved.
    if (dest == source) {
        const qsizetype index = _file_index(dest);
        if (index >= 0)
            _files[index].file = std::move(seq_file);
        return;
    }
    // The target's old group must go, or two groups would share one key and later saves would mix
    // their rows.
    if (_file_index(dest) >= 0) {
        close_file(dest);
        members = _group_items(source);
    }
    // seq_file is copied and not moved, because the rebuild at the end still reads it. The record
    // goes last in _files while a renamed group keeps its place in the list, so the two orders can
    // differ.
    _files.append({dest, seq_file, false});
    if (!source.isEmpty()) {
        const qsizetype index = _file_index(source);
        if (index >= 0)
            _files.removeAt(index);
    }

    QListWidgetItem *header = nullptr;
    for (int i = 0; i < _list->count() && !header; ++i) {
        QListWidgetItem *row = _list->item(i);
        if (is_header(row) && text_role(row, ROLE_FILE_PATH) == source)
            header = row;
    }
    if (header) {
        header->setData(ROLE_FILE_PATH, dest);
        header->setText(base_name(dest));
        header->setToolTip(plain_tool_tip(dest));
        for (QListWidgetItem *row : members)
            row->setData(ROLE_FILE_PATH, dest);
        return;
    }
    // takeItem gives up ownership, so each row must be deleted here.
    for (QListWidgetItem *row : members)
        delete _list->takeItem(_list->row(row));
    _add_header_item(dest);
    for (const SequenceItem &item : seq_file.items)
        _add_list_item(item, dest);
}

void SequencePanel::close_file(const QString &path)
{
    const QString key = file_key(path);
    // Runs backwards so that removing a row does not shift the ones still to be tested.
    for (int i = _list->count() - 1; i >= 0; --i)
        if (text_role(_list->item(i), ROLE_FILE_PATH) == key)
            delete _list->takeItem(i);
    const qsizetype index = _file_index(key);
    if (index >= 0)
        _files.removeAt(index);
}

// Unreadable files are listed too. The order is that of _files, not necessarily that of the groups
// on screen.
QStringList SequencePanel::get_open_files() const
{
    QStringList paths;
    for (const OpenFile &file : _files)
        paths.append(file.path);
    return paths;
}

// An existing folder is taken as given; otherwise the folder part of the path is used.
// "/data/a.zqs" gives "/data", "/a.zqs" keeps "/", and a bare "a.zqs" or an empty path gives an
// empty string.
void SequencePanel::set_working_dir(const QString &path)
{
    if (!path.isEmpty() && QFileInfo(path).isDir()) {
        _working_dir = path;
        return;
    }
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    QString head = path.left(slash + 1);
    // Trailing slashes go, unless the folder part is the root itself.
    if (head.count(QLatin1Char('/')) != head.size())
        while (head.endsWith(QLatin1Char('/')))
            head.chop(1);
    _working_dir = head;
}

// --- menu and row actions ---

void SequencePanel::_on_context_menu(const QPoint &pos)
{
    // Every entry acts on a row captured here, not on whatever is current
    // when it runs: Remove on the current row, the others on the row under
    // the pointer (the press that opened the menu normally made them one).
    QListWidgetItem *row = _list->itemAt(pos);
    QListWidgetItem *current = _list->currentItem();
    QMenu menu(this);
    if (row && !is_header(row)) {
        connect(menu.addAction(QStringLiteral("Send")), &QAction::triggered, this,
                [this, row] { _on_item_activated(row); });
        connect(menu.addAction(QStringLiteral("Insert to input line")), &QAction::triggered, this,
                [this, row] {
                    const QString sequence = text_role(row, ROLE_SEQUENCE);
                    if (!sequence.isEmpty())
                        emit insert_to_input(sequence);
                });
        connect(menu.addAction(QStringLiteral("Edit...")), &QAction::triggered, this,
                [this, row] { _edit_item(row); });
        menu.addSeparator();
        connect(menu.addAction(QStringLiteral("Move Up")), &QAction::triggered, this,
                [this, row] { _move_item(_list->row(row), -1); });
        connect(menu.addAction(QStringLiteral("Move Down")), &QAction::triggered, this,
                [this, row] { _move_item(_list->row(row), +1); });
        menu.addSeparator();
        connect(menu.addAction(QStringLiteral("Remove")), &QAction::triggered, this,
                [this, current] { _remove_row(current); });
        menu.addSeparator();
    }
    const QString path = row ? text_role(row, ROLE_FILE_PATH) : QString();
    // Headers carry a path as well and so offer Save and Close. New sequences have none and can
    // only be written through "Save as...".
    if (!path.isEmpty() && _file_index(path) >= 0) {
        const QString name = last_component(path);
        connect(menu.addAction(QStringLiteral("Save (%1)").arg(name)), &QAction::triggered, this,
                [this, path] {
                    // Qt does not support exceptions that leave a slot, so the error has to be
                    // caught inside the handler.
                    try {
                        save_file(path);
                    } catch (const MessageError &error) {
                        _show_save_error(error);
                    }
                });
        // The path is captured by value, because close_file deletes the row it was read from.
        connect(menu.addAction(QStringLiteral("Close (%1)").arg(name)), &QAction::triggered, this,
                [this, path] { close_file(path); });
    }
    connect(menu.addAction(QStringLiteral("Load file...")), &QAction::triggered, this,
            &SequencePanel::_on_open_clicked);
    // Empty space and new sequences both lead to the empty path, so "Save as..." there writes the
    // rows that belong to no file yet.
    const QString group = row ? path : QString();
    connect(menu.addAction(QStringLiteral("Save as...")), &QAction::triggered, this,
            [this, group] { _on_save_clicked(group); });
    menu.addSeparator();
    connect(menu.addAction(QStringLiteral("New sequence")), &QAction::triggered, this,
            &SequencePanel::_on_add_clicked);

    // exec blocks until the menu closes, which lets the menu live on the stack. For a scroll area
    // such as this list, pos is in viewport coordinates.
    menu.exec(_list->viewport()->mapToGlobal(pos));
}

// Changes the row only; the file follows at the next save. The dialog works on copies, so a
// cancelled edit leaves the row untouched.
void SequencePanel::_edit_item(QListWidgetItem *row)
{
    SequenceEditDialog dialog(this, strip_white_space(row->text()),
                              text_role(row, ROLE_DESCRIPTION), text_role(row, ROLE_SEQUENCE));
    if (dialog.exec() != QDialog::Accepted)
        return;
    row->setText(INDENT + dialog.item_name());
    set_description(row, dialog.description());
    row->setData(ROLE_SEQUENCE, dialog.sequence());
}

// With rows A, B, C, moving B down gives target 2: taking B leaves A, C, and inserting at 2 gives
// A, C, B. A header at the target stops the move, and the row keeps its file path.
void SequencePanel::_move_item(int row, int direction)
{
    const int target = row + direction;
    if (row < 0 || target < 0 || target >= _list->count() || is_header(_list->item(target)))
        return;
    QListWidgetItem *item = _list->takeItem(row);
    _list->insertItem(target, item);
    _list->setCurrentRow(target);
}

void SequencePanel::remove_selected()
{
    _remove_row(_list->currentItem());
}

void SequencePanel::_remove_row(QListWidgetItem *row)
{
    if (!row || is_header(row))
        return;
    delete _list->takeItem(_list->row(row));
}

void SequencePanel::_on_add_clicked()
{
    add_sequence(QStringLiteral("New Sequence"), QString());
}

// The sequence comes before the description in the parameters but after it in SequenceItem. The
// row gets an empty path and belongs to no file until it is saved as one.
void SequencePanel::add_sequence(const QString &name, const QString &sequence,
                                 const QString &description)
{
    _add_list_item(SequenceItem{name, description, sequence}, QString());
}

void SequencePanel::_on_open_clicked()
{
    const QString path = choose_file({FileChooserKind::Open, this,
                                      QStringLiteral("Open Sequence File"), _working_dir,
                                      FILE_FILTER});
    if (!path.isEmpty())
        load_file(path);
}

void SequencePanel::_on_save_clicked(const QString &source_path)
{
    // Tested before the chooser opens, because save_file_as returns silently for an empty group
    // and the user would pick a name for nothing.
    if (_group_items(source_path).isEmpty()) {
        QMessageBox::information(this, SAVE_TITLE, QStringLiteral("No sequences to save."));
        return;
    }
    const QString path =
        choose_file({FileChooserKind::Save, this, SAVE_TITLE, _working_dir, FILE_FILTER});
    if (path.isEmpty())
        return;
    try {
        save_file_as(source_path, path);
    } catch (const MessageError &error) {
        _show_save_error(error);
    }
}

void SequencePanel::_show_save_error(const MessageError &error)
{
    QMessageBox::warning(this, SAVE_TITLE, error.message());
}

} // namespace korvane
