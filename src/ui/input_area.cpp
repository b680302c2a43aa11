/*
 * Builds the transmit controls and turns what the user types into signals carrying bytes,
 * commands, a file path or a message. The line edit hands its special keys to _on_key_press(),
 * which switches the input type, walks the history or calls _send_current(). That one parses the
 * line by the selected type and protocol, and emits the result once the line has been recorded and
 * cleared. The widgets themselves hold the settings, so the getters read them and a setter that
 * changes one also fires its change signal. History browsing shares _history, _history_pos (-1
 * while not browsing) and _current_input, the unsent draft.
 */
#include "ui/input_area.h"

#include "core/errors.h"
#include "core/whitespace.h"
#include "ui/file_chooser.h"
#include "ui/text_fit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

const QList<SendOnEnterOption> &send_on_enter_options()
{
    static const QList<SendOnEnterOption> options = {
        {QStringLiteral("None"), {}, {}},
        {QStringLiteral("CR"), {}, QByteArray("\r")},
        {QStringLiteral("LF"), {}, QByteArray("\n")},
        {QStringLiteral("CR-LF"), {}, QByteArray("\r\n")},
        {QStringLiteral("Space"), {}, QByteArray(" ")},
        {QStringLiteral("STX/ETX"), QByteArray("\x02"), QByteArray("\x03")},
        // A real zero byte: a literal "\0" would be an empty array.
        {QStringLiteral("Null"), {}, QByteArray(1, '\0')},
    };
    return options;
}

const QStringList &input_types()
{
    static const QStringList types = {QStringLiteral("ASC"), QStringLiteral("HEX"),
                                      QStringLiteral("DEC"), QStringLiteral("BIN"),
                                      QStringLiteral("CMD")};
    return types;
}

namespace {

// Matches the name exactly, case included, and gives nullptr for an unknown one. The pointer stays
// valid because it points into the static const list.
const SendOnEnterOption *find_send_on_enter(const QString &name)
{
    for (const SendOnEnterOption &option : send_on_enter_options())
        if (option.name == name)
            return &option;
    return nullptr;
}

// Other modifiers are not looked at, so Alt+Shift+H counts as well.
bool is_alt_type_key(const QKeyEvent *event)
{
    if (!(event->modifiers() & Qt::AltModifier))
        return false;
    const int key = event->key();
    return key == Qt::Key_A || key == Qt::Key_H || key == Qt::Key_D || key == Qt::Key_B;
}

// Both event() and keyPressEvent() ask this, so the keys claimed from shortcuts are the same ones
// that are passed on to the area.
bool is_area_key(const QKeyEvent *event)
{
    const int key = event->key();
    return is_alt_type_key(event) || key == Qt::Key_Up || key == Qt::Key_Down
        || key == Qt::Key_Return || key == Qt::Key_Enter;
}

// These names must match the items put into _combo_protocol; any other text, "None" included,
// means plain sending.
bool is_protocol_variant(const QString &text)
{
    return text == QLatin1StringView("Quen") || text == QLatin1StringView("ZTN");
}

} // namespace

namespace detail {

bool InputLineEdit::event(QEvent *event)
{
    // Claim the keys before a shortcut sees them: a menu bar's Alt mnemonic
    // ("&Help") would otherwise take Alt+H away from the line.
    if (event->type() == QEvent::ShortcutOverride && is_area_key(static_cast<QKeyEvent *>(event))) {
        // Accepting a ShortcutOverride makes Qt deliver the key as a normal key press, which then
        // reaches keyPressEvent().
        event->accept();
        return true;
    }
    return LongLineEdit::event(event);
}

void InputLineEdit::keyPressEvent(QKeyEvent *event)
{
    if (is_area_key(event)) {
        // The event belongs to Qt and lives only for this call, so a receiver must be connected
        // directly, not queued.
        emit key_pressed(event);
        return;
    }
    LongLineEdit::keyPressEvent(event);
}

} // namespace detail

InputArea::InputArea(QWidget *parent)
    : QWidget(parent)
{
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(4, 2, 4, 2);
    _layout->setSpacing(2);
    _layout->addLayout(_build_control_bar());
    // Taken between the two rows: the count is 1 here, so a widget inserted at 1 lands below the
    // control bar and pushes the input line to 2.
    _middle_index = _layout->count();
    _layout->addLayout(_build_input_line());
}

// The widgets are made without a parent; they get this area as parent when the constructor adds
// the returned row to _layout, which is already installed on it.
QHBoxLayout *InputArea::_build_control_bar()
{
    // Gaps kept small: at the default window width the row must show every
    // text whole, in the dark theme's padded controls too.
    auto *row = new QHBoxLayout;
    row->setSpacing(2);

    _btn_clear_tx = new QPushButton(QStringLiteral("Clear TX"));
    _btn_clear_tx->setToolTip(QStringLiteral("Clear transmitted data"));
    connect(_btn_clear_tx, &QPushButton::clicked, this, &InputArea::clear_transmitted);
    row->addWidget(_btn_clear_tx);
    row->addSpacing(4);

    _cb_ascii = new QCheckBox(QStringLiteral("Asc"));
    _cb_hex = new QCheckBox(QStringLiteral("Hex"));
    _cb_dec = new QCheckBox(QStringLiteral("Dec"));
    _cb_bin = new QCheckBox(QStringLiteral("Bin"));
    // Set before the toggled connections below, so that building the bar emits no format change.
    _cb_ascii->setChecked(true);
    for (QCheckBox *box : {_cb_ascii, _cb_hex, _cb_dec, _cb_bin}) {
        connect(box, &QCheckBox::toggled, this, &InputArea::_on_tx_format_toggled);
        row->addWidget(box);
        if (box != _cb_bin)
            row->addSpacing(6);
    }
    row->addSpacing(8);

    row->addWidget(new QLabel(QStringLiteral("Send on Enter")));
    _combo_send_on_enter = new QComboBox;
    for (const SendOnEnterOption &option : send_on_enter_options())
        _combo_send_on_enter->addItem(option.name);
    _combo_send_on_enter->setCurrentText(QStringLiteral("None"));
    fit_text_width(_combo_send_on_enter, 72);
    row->addWidget(_combo_send_on_enter);
    row->addSpacing(4);

    _btn_send_file = new QPushButton(QStringLiteral("Send file"));
    connect(_btn_send_file, &QPushButton::clicked, this, &InputArea::_on_send_file_clicked);
    row->addWidget(_btn_send_file);
    row->addSpacing(4);

    _btn_dtr = new QPushButton(QStringLiteral("DTR"));
    _btn_dtr->setCheckable(true);
    // Uses toggled, not clicked, so a change made by set_dtr() or set_from_config() is announced
    // just like a press.
    connect(_btn_dtr, &QPushButton::toggled, this, &InputArea::dtr_changed);
    row->addWidget(_btn_dtr);
    _btn_rts = new QPushButton(QStringLiteral("RTS"));
    _btn_rts->setCheckable(true);
    connect(_btn_rts, &QPushButton::toggled, this, &InputArea::rts_changed);
    row->addWidget(_btn_rts);
    row->addSpacing(8);

    _cb_tx_newline = new QCheckBox(QStringLiteral("Show TX in new line"));
    _cb_tx_newline->setChecked(true);
    _cb_tx_newline->setToolTip(
        QStringLiteral("In combined view, show transmitted data on its own line"));
    connect(_cb_tx_newline, &QCheckBox::toggled, this, &InputArea::tx_newline_changed);
    row->addWidget(_cb_tx_newline);
    row->addSpacing(8);

    _protocol_label = new QLabel(QStringLiteral("Protocol:"));
    row->addWidget(_protocol_label);
    _combo_protocol = new QComboBox;
    _combo_protocol->addItems({QStringLiteral("None"), QStringLiteral("Quen"), QStringLiteral("ZTN")});
    fit_text_width(_combo_protocol, 80);
    // Connected after the items are in: filling an empty combo box selects its first item and
    // emits, and the handler would then use _input before _build_input_line() has made it.
    connect(_combo_protocol, &QComboBox::currentTextChanged, this,
            &InputArea::_on_protocol_changed);
    row->addWidget(_combo_protocol);

    row->addStretch();
    return row;
}

QHBoxLayout *InputArea::_build_input_line()
{
    auto *row = new QHBoxLayout;
    row->setSpacing(6);

    row->addWidget(new QLabel(QStringLiteral("Type:")));
    _combo_input_type = new QComboBox;
    _combo_input_type->addItems(input_types());
    _combo_input_type->setCurrentText(QStringLiteral("ASC"));
    connect(_combo_input_type, &QComboBox::currentTextChanged, this,
            &InputArea::input_format_changed);
    row->addWidget(_combo_input_type);

    _input = new detail::InputLineEdit;
    _input->setObjectName(QStringLiteral("mixedFormatInput"));
    _input->setPlaceholderText(DEFAULT_PLACEHOLDER);
    connect(_input, &detail::InputLineEdit::key_pressed, this, &InputArea::_on_key_press);
    row->addWidget(_input, 1);

    _btn_asend = new QPushButton(QStringLiteral("ASend"));
    _btn_asend->setToolTip(QStringLiteral("Open autosend dialog"));
    connect(_btn_asend, &QPushButton::clicked, this, &InputArea::autosend_requested);
    row->addWidget(_btn_asend);
    return row;
}

void InputArea::insert_middle_widget(QWidget *widget)
{
    // The index stays fixed, so a second widget inserted this way would sit above the first.
    // Stretch 1 gives the widget the spare height.
    _layout->insertWidget(_middle_index, widget, 1);
}

// --- keys, history and the send path ---

void InputArea::_on_key_press(QKeyEvent *event)
{
    // With Alt held, nothing but the type switch can happen: Alt+Up and Alt+Enter arrive here too,
    // but neither browse nor send.
    if (event->modifiers() & Qt::AltModifier) {
        switch (event->key()) {
        case Qt::Key_A: _combo_input_type->setCurrentText(QStringLiteral("ASC")); break;
        case Qt::Key_H: _combo_input_type->setCurrentText(QStringLiteral("HEX")); break;
        case Qt::Key_D: _combo_input_type->setCurrentText(QStringLiteral("DEC")); break;
        case Qt::Key_B: _combo_input_type->setCurrentText(QStringLiteral("BIN")); break;
        default: break;
        }
        return;
    }
    switch (event->key()) {
    case Qt::Key_Up: _history_navigate(-1); break;
    case Qt::Key_Down: _history_navigate(+1); break;
    case Qt::Key_Return:
    case Qt::Key_Enter: _send_current(); break;
    default: break;
    }
}

// With history a, b and the draft x, Up saves x and shows b, Up again shows a, and a third Up
// stays there. Down then shows b, and one more Down brings x back.
void InputArea::_history_navigate(int direction)
{
    if (_history.isEmpty())
        return;
    // Not browsing yet: Up saves the draft and starts at the newest entry, while Down has nowhere
    // to go.
    if (_history_pos == -1) {
        if (direction < 0) {
            _current_input = _input->text();
            _show_history_entry(_history.size() - 1);
        }
        return;
    }
    const qsizetype next = _history_pos + direction;
    if (next < 0)
        return;
    if (next >= _history.size()) {
        _history_pos = -1;
        _input->setText(_current_input);
        _emit_history_changed();
        return;
    }
    _show_history_entry(next);
}

// Edits made to a shown entry are not written back to _history; the next move overwrites them.
void InputArea::_show_history_entry(qsizetype index)
{
    _history_pos = index;
    _input->setText(_history.at(index));
    _emit_history_changed();
}

void InputArea::add_to_history(const QString &text)
{
    if (text.isEmpty())
        return;
    // Only a repeat of the newest entry is skipped, so a, b, a is kept as three entries.
    if (_history.isEmpty() || _history.constLast() != text)
        _history.append(text);
    while (_history.size() > _max_history)
        _history.removeFirst();
    // Reset even when the text was a repeat, so the next Up starts from the newest entry again.
    _history_pos = -1;
    _current_input.clear();
    _emit_history_changed();
}

void InputArea::_emit_history_changed()
{
    const qint64 total = _history.size();
    // The position is counted from 1. With three entries the oldest reports 1 of 3; the newest
    // reports 3 of 3, as does not browsing at all. An empty history gives 0 of 0.
    emit history_changed(_history_pos == -1 ? total : _history_pos + 1, total);
}

void InputArea::_accept_line(const QString &text)
{
    add_to_history(text);
    _input->clear();
}

void InputArea::_send_current()
{
    const QString text = strip_white_space(_input->text());
    // A blank line sends nothing, not even the Send on Enter bytes.
    if (text.isEmpty())
        return;
    const QString type = _combo_input_type->currentText();
    try {
        // Checked first, so a CMD line bypasses both the protocol and the Send on Enter setting.
        if (type == QLatin1StringView("CMD")) {
            const QList<Command> commands = parse_cmd(text);
            // Done after parsing, which may throw, and before the emit, so a directly connected
            // slot finds the history updated and any text it puts in the line is not wiped.
            _accept_line(text);
            emit send_cmd(commands);
            return;
        }
        if (is_protocol_variant(_combo_protocol->currentText())) {
            // An address command is answered with a message to the user and no data is sent.
            if (const std::optional<QString> reply = _proto.try_address_command(text)) {
                _accept_line(text);
                emit input_info(*reply);
                return;
            }
            // The packet goes out as built; Send on Enter bytes are not added in this branch.
            const QByteArray packet = _proto.build_packet(text);
            _accept_line(text);
            emit send_data(packet);
            return;
        }
        QByteArray payload = parse_mixed_format(text, type);
        const SendOnEnterOption *option = find_send_on_enter(_combo_send_on_enter->currentText());
        // mfs0 goes in front and mfs1 behind: with STX/ETX selected, a payload of the single byte
        // 41 hex leaves as 02 41 03.
        if (option && option->name != QLatin1StringView("None"))
            payload = option->mfs0 + payload + option->mfs1;
        _accept_line(text);
        emit send_data(payload);
    } catch (const ValueError &error) {
        // The line stays as typed so the user can mend it.
        emit input_error(error.message());
    }
}

// --- control handlers ---

void InputArea::_on_tx_format_toggled()
{
    // Passes the state of all four boxes, not just the one that changed.
    emit tx_format_changed(transmit_format());
}

void InputArea::_on_send_file_clicked()
{
    const QString path = choose_file_to_send(this);
    if (!path.isEmpty())
        emit send_file(path);
}

void InputArea::_on_protocol_changed(const QString &text)
{
    // Going back to "None" changes just the placeholder: _proto keeps its last variant, and
    // _send_current() does not consult it meanwhile.
    if (is_protocol_variant(text)) {
        _proto.set_variant(text);
        _input->setPlaceholderText(PROTO_PLACEHOLDER);
    } else {
        _input->setPlaceholderText(DEFAULT_PLACEHOLDER);
    }
}

// --- settings and properties ---

void InputArea::set_from_config(const ZiltaConfig &config)
{
    // Values go in through the widgets, so each one that differs from the current state emits its
    // usual signal. Several changed format boxes give several tx_format_changed signals, the
    // earlier ones with a half-applied map.
    set_input_type(config.input_format);
    set_send_on_enter(config.send_on_enter);
    _btn_dtr->setChecked(config.dtr);
    _btn_rts->setChecked(config.rts);
    const FormatMap &formats = config.transmit_format;
    // A key missing from the stored map falls back to the starting state: ASCII on, the others
    // off.
    _cb_ascii->setChecked(formats.value(QStringLiteral("ASCII"), true));
    _cb_hex->setChecked(formats.value(QStringLiteral("HEX"), false));
    _cb_dec->setChecked(formats.value(QStringLiteral("DEC"), false));
    _cb_bin->setChecked(formats.value(QStringLiteral("BIN"), false));
    const int protocol = _combo_protocol->findText(config.protocol_selection, Qt::MatchExactly
                                                                            | Qt::MatchCaseSensitive);
    // findText() gives -1 for an unknown name, and the current selection then stays.
    if (protocol >= 0)
        _combo_protocol->setCurrentIndex(protocol);
    // Stored for the variant the selection above left current.
    _proto.set_address(config.protocol_address);
}

QString InputArea::input_type() const
{
    return _combo_input_type->currentText();
}

void InputArea::set_input_type(const QString &type)
{
    // An unlisted type is ignored and the current one stays.
    if (input_types().contains(type))
        _combo_input_type->setCurrentText(type);
}

QString InputArea::send_on_enter() const
{
    return _combo_send_on_enter->currentText();
}

void InputArea::set_send_on_enter(const QString &name)
{
    if (find_send_on_enter(name))
        _combo_send_on_enter->setCurrentText(name);
}

bool InputArea::dtr() const { return _btn_dtr->isChecked(); }
// Setting the state the button already has emits nothing.
void InputArea::set_dtr(bool on) { _btn_dtr->setChecked(on); }
bool InputArea::rts() const { return _btn_rts->isChecked(); }
void InputArea::set_rts(bool on) { _btn_rts->setChecked(on); }
bool InputArea::tx_newline() const { return _cb_tx_newline->isChecked(); }
void InputArea::set_tx_newline(bool on) { _cb_tx_newline->setChecked(on); }

QString InputArea::protocol_selection() const
{
    return _combo_protocol->currentText();
}

FormatMap InputArea::transmit_format() const
{
    // The keys are those set_from_config() looks up, so a saved map restores the same boxes. Note
    // "ASCII" here against "ASC" among the input types.
    return {{QStringLiteral("ASCII"), _cb_ascii->isChecked()},
            {QStringLiteral("HEX"), _cb_hex->isChecked()},
            {QStringLiteral("DEC"), _cb_dec->isChecked()},
            {QStringLiteral("BIN"), _cb_bin->isChecked()}};
}

void InputArea::set_input_text(const QString &text)
{
    // Leaves the history position alone: if an entry is being browsed, the next Up or Down
    // replaces this text.
    _input->setText(text);
}

void InputArea::focus_input()
{
    _input->setFocus();
}

} // namespace korvane
