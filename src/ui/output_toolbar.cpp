/*
 * Two flows meet in this strip of controls. User input goes from a control, in part through a
 * small private slot that turns labels and check states into mode words and maps, and leaves as a
 * signal. In the other direction the public setters write counts, lamp states and saved settings
 * into the widgets. The widgets themselves hold the state, so the getters read them directly and
 * no second copy can drift. Several strings serve both as visible labels and as lookup keys, so
 * such a label cannot be reworded in one place alone.
 */
#include "ui/output_toolbar.h"

#include "ui/steady_text.h"
#include "ui/text_fit.h"
#include "ui/theme.h"
#include "ui/widget_util.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>

namespace korvane {

namespace {

// Upper bound shared by both newline spins; their lower bound, 0, is the off value.
constexpr int NL_SPIN_MAX = 999999;

// The order here is the order of the lamps from left to right. The same strings are the keys that
// update_status_lines looks up, so a name changed only here would leave its lamp dark.
const QStringList LINE_NAMES = {QStringLiteral("CTS"), QStringLiteral("DSR"), QStringLiteral("RI"),
                                QStringLiteral("DCD")};

// Terminal combo text to the mode word; anything else is "off".
QString mode_for(const QString &text)
{
    // These labels must match the entries of _terminal_mode_combo letter for letter. A renamed
    // entry would fall through to the last return and be reported as "off".
    if (text == QLatin1String("Strip escapes"))
        return QStringLiteral("strip");
    if (text == QLatin1String("VT100"))
        return QStringLiteral("vt100");
    return QStringLiteral("off");
}

// The spin is made without a parent and joins the toolbar once its row is added to the outer
// layout. It starts at 0, so neither newline rule is on until the user or a configuration sets it.
QSpinBox *newline_spin(const QString &suffix, const QString &tooltip)
{
    auto *spin = new QSpinBox;
    spin->setRange(0, NL_SPIN_MAX);
    spin->setValue(0);
    spin->setSuffix(suffix);
    spin->setMinimumWidth(80);
    spin->setToolTip(tooltip);
    return spin;
}

// Right alignment keeps the last digit in place while the number grows. The 68 pixels are a
// minimum and not a fixed width, so they do not cut a long count.
QLabel *count_label()
{
    auto *label = new QLabel(QStringLiteral("0"));
    label->setMinimumWidth(68);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setFrameShape(QFrame::StyledPanel);
    return label;
}

// Both reset buttons carry the same caption, so the tooltip is what tells the Rx one from the Tx
// one.
QPushButton *reset_button(const QString &tooltip)
{
    auto *btn = new QPushButton(QStringLiteral("Rst"));
    btn->setToolTip(tooltip);
    fit_text_width(btn, 52, WidthRule::FIXED);
    return btn;
}

} // namespace

// ---- lamp -----------------------------------------------------------------

namespace detail {

StatusLed::StatusLed(const QString &label, QWidget *parent) : QWidget(parent), _label(label)
{
    // paintEvent draws with fixed coordinates made for this size, so the two must change together.
    setFixedSize(QSize(14, 14));
    setToolTip(label);
}

void StatusLed::set_active(bool active)
{
    // update_status_lines writes every lamp on each call; this test drops the ones whose line did
    // not change.
    if (active == _on)
        return;
    _on = active;
    // This only queues a paint event; the new colour appears when the event loop delivers it.
    update();
}

void StatusLed::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const PainterColors &colors = ThemeManager::instance()->colors();
    p.setBrush(QBrush(_on ? colors.led_on : colors.led_off));
    p.setPen(Qt::NoPen);
    // A circle of 12 at offset 1 covers pixels 1 to 12 of 0 to 13, which leaves one pixel on each
    // side for the smoothed edge.
    p.drawEllipse(1, 1, 12, 12);
}

} // namespace detail

// ---- toolbar --------------------------------------------------------------

OutputToolbar::OutputToolbar(QWidget *parent) : QWidget(parent)
{
    _setup_ui();
    _connect_signals();
}

// The rows are filled as free layouts with widgets that mostly have no parent yet. Adding a row to
// the outer layout makes the toolbar their parent, which then deletes them, so the members can
// stay plain pointers.
void OutputToolbar::_setup_ui()
{
    // Steady: the counters change every frame under traffic.
    auto *outer = new SteadyBoxLayout(QBoxLayout::TopToBottom, this);
    outer->setContentsMargins(2, 1, 2, 1);
    outer->setSpacing(2);

    // Row 1: counters, lamps, terminal mode.
    auto *row1 = new QHBoxLayout;
    row1->setSpacing(4);
    row1->addWidget(new QLabel(QStringLiteral("Rx")));
    _rx_count_label = count_label();
    row1->addWidget(_rx_count_label);
    _rx_reset_btn = reset_button(QStringLiteral("Reset Rx counter"));
    row1->addWidget(_rx_reset_btn);
    row1->addSpacing(10);
    row1->addWidget(new QLabel(QStringLiteral("Tx")));
    _tx_count_label = count_label();
    row1->addWidget(_tx_count_label);
    _tx_reset_btn = reset_button(QStringLiteral("Reset Tx counter"));
    row1->addWidget(_tx_reset_btn);
    row1->addSpacing(16);
    // The name is kept beside the lamp pointer so that update_status_lines can find the state of
    // each lamp by name.
    for (const QString &name : LINE_NAMES) {
        row1->addWidget(new QLabel(name));
        auto *led = new detail::StatusLed(name, this);
        _leds.append({name, led});
        row1->addWidget(led);
        row1->addSpacing(4);
    }
    row1->addSpacing(10);
    row1->addWidget(new QLabel(QStringLiteral("Terminal")));
    _terminal_mode_combo = new QComboBox;
    _terminal_mode_combo->addItems(
        {QStringLiteral("Off"), QStringLiteral("Strip escapes"), QStringLiteral("VT100")});
    _terminal_mode_combo->setCurrentText(QStringLiteral("Off"));
    fit_text_width(_terminal_mode_combo, 120, WidthRule::FIXED);
    _terminal_mode_combo->setToolTip(
        QStringLiteral("Off: raw byte display\n"
                       "Strip escapes: remove ANSI codes for readable output\n"
                       "VT100: full terminal emulation with keyboard input"));
    row1->addWidget(_terminal_mode_combo);
    row1->addStretch(1);
    outer->addLayout(row1);

    // Row 2: line-break rules of the received view.
    auto *row2 = new QHBoxLayout;
    row2->setSpacing(4);
    _show_nl_chars_check = new QCheckBox(QStringLiteral("Show newline chars"));
    _show_nl_chars_check->setToolTip(QStringLiteral("Show newline characters in the output"));
    row2->addWidget(_show_nl_chars_check);
    row2->addSpacing(10);
    row2->addWidget(new QLabel(QStringLiteral("Newline every")));
    _nl_interval_spin = newline_spin(
        QStringLiteral(" chars"), QStringLiteral("Insert a newline every N received characters (0 = off)"));
    row2->addWidget(_nl_interval_spin);
    row2->addSpacing(10);
    row2->addWidget(new QLabel(QStringLiteral("Newline after")));
    _nl_pause_spin = newline_spin(QStringLiteral(" ms"),
                                  QStringLiteral("Insert a newline after N ms receive pause (0 = off)"));
    row2->addWidget(_nl_pause_spin);
    row2->addSpacing(10);
    row2->addWidget(new QLabel(QStringLiteral("Newline at")));
    _newline_at_combo = new QComboBox;
    // These texts leave unchanged through newline_at_changed and newline_at_text, and
    // set_from_config searches for them again, so they double as configuration values. "None" and
    // "Custom" are also compared by name in this class.
    _newline_at_combo->addItems({QStringLiteral("None"), QStringLiteral("CR"), QStringLiteral("LF"),
                                 QStringLiteral("CR+LF"), QStringLiteral("Null"), QStringLiteral("ETX"),
                                 QStringLiteral("Custom")});
    _newline_at_combo->setCurrentText(QStringLiteral("LF"));
    fit_text_width(_newline_at_combo, 78);
    row2->addWidget(_newline_at_combo);
    _newline_custom_edit = new QLineEdit;
    _newline_custom_edit->setPlaceholderText(QStringLiteral("hex, e.g. 0A 0D"));
    fit_text_width(_newline_custom_edit, 120, WidthRule::FIXED);
    _newline_custom_edit->setToolTip(QStringLiteral("Custom newline byte(s) in hex, space-separated"));
    // Hidden explicitly, so that showing the toolbar does not show the field too. It appears when
    // "Custom" is chosen or loaded.
    _newline_custom_edit->setVisible(false);
    row2->addWidget(_newline_custom_edit);
    row2->addSpacing(6);
    _newline_before_check = new QCheckBox(QStringLiteral("NL before char"));
    _newline_before_check->setToolTip(
        QStringLiteral("Insert newline before the matching byte instead of after"));
    row2->addWidget(_newline_before_check);
    row2->addStretch(1);
    outer->addLayout(row2);

    // Row 3: clear, formats, save, view switches.
    auto *row3 = new QHBoxLayout;
    row3->setSpacing(4);
    _clear_rx_btn = new QPushButton(QStringLiteral("Clear RX"));
    _clear_rx_btn->setToolTip(QStringLiteral("Clear received data"));
    row3->addWidget(_clear_rx_btn);
    row3->addSpacing(10);
    _fmt_ascii = new QCheckBox(QStringLiteral("Ascii"));
    _fmt_ascii->setChecked(true);
    _fmt_hex = new QCheckBox(QStringLiteral("Hex"));
    _fmt_dec = new QCheckBox(QStringLiteral("Dec"));
    _fmt_bin = new QCheckBox(QStringLiteral("Bin"));
    const QList<QCheckBox *> formats = {_fmt_ascii, _fmt_hex, _fmt_dec, _fmt_bin};
    for (qsizetype i = 0; i < formats.size(); ++i) {
        row3->addWidget(formats[i]);
        // Gaps go between the boxes only: four boxes get three gaps of 12, and the spacing after
        // the loop sets the distance to Save.
        if (i + 1 < formats.size())
            row3->addSpacing(12);
    }
    row3->addSpacing(10);
    _save_btn = new QPushButton(QStringLiteral("Save"));
    _save_btn->setToolTip(QStringLiteral("Save output to file"));
    row3->addWidget(_save_btn);
    row3->addSpacing(10);
    _autoscroll_check = new QCheckBox(QStringLiteral("Autoscroll"));
    _autoscroll_check->setChecked(true);
    row3->addWidget(_autoscroll_check);
    row3->addSpacing(10);
    _show_timestamp_check = new QCheckBox(QStringLiteral("Show timestamp"));
    _show_timestamp_check->setChecked(true);
    row3->addWidget(_show_timestamp_check);
    row3->addStretch(1);
    outer->addLayout(row3);
}

void OutputToolbar::_connect_signals()
{
    // A box's state becomes a flag: anything but unchecked is true.
    const auto on_check = [this](QCheckBox *box, void (OutputToolbar::*sig)(bool)) {
        // The inner lambda copies sig, because it runs long after on_check and its parameters are
        // gone.
        connect(box, &QCheckBox::stateChanged, this,
                [this, sig](int state) { emit(this->*sig)(state != Qt::Unchecked); });
    };

    connect(_rx_reset_btn, &QPushButton::clicked, this, &OutputToolbar::_on_rx_reset_clicked);
    connect(_tx_reset_btn, &QPushButton::clicked, this, &OutputToolbar::_on_tx_reset_clicked);
    connect(_newline_at_combo, &QComboBox::currentTextChanged, this,
            &OutputToolbar::_on_newline_at_selection);
    // editingFinished comes on Return or when the field loses focus, not at each key, so a
    // half-typed byte is not reported while the user is still typing.
    connect(_newline_custom_edit, &QLineEdit::editingFinished, this, &OutputToolbar::_emit_newline_at);
    // Spins report while the user types: entering 120 over a selected 0 sends 1, 12 and 120 in
    // turn. Receivers have to accept such passing values.
    connect(_nl_interval_spin, &QSpinBox::valueChanged, this, &OutputToolbar::newline_interval_changed);
    connect(_nl_pause_spin, &QSpinBox::valueChanged, this, &OutputToolbar::newline_pause_changed);
    on_check(_show_nl_chars_check, &OutputToolbar::show_newline_chars_changed);
    on_check(_newline_before_check, &OutputToolbar::newline_before_char_changed);
    connect(_clear_rx_btn, &QPushButton::clicked, this, [this] { emit clear_received(); });
    connect(_save_btn, &QPushButton::clicked, this, [this] { emit save_output_requested(); });
    on_check(_autoscroll_check, &OutputToolbar::autoscroll_changed);
    on_check(_show_timestamp_check, &OutputToolbar::show_timestamp_changed);
    for (QCheckBox *box : {_fmt_ascii, _fmt_hex, _fmt_dec, _fmt_bin})
        connect(box, &QCheckBox::stateChanged, this, &OutputToolbar::_emit_format_changed);
    connect(_terminal_mode_combo, &QComboBox::currentTextChanged, this,
            [this](const QString &text) { emit terminal_mode_changed(mode_for(text)); });
}

// Choosing "Custom" reports at once with whatever the hex field holds, which may be nothing yet.
// Finishing an edit in that field then reports again.
void OutputToolbar::_on_newline_at_selection(const QString &text)
{
    _newline_custom_edit->setVisible(text == QLatin1String("Custom"));
    _emit_newline_at();
}

// LF gives ("LF", true) and None gives ("None", false). The custom bytes are not part of the
// signal and are read through newline_custom_text(). After an edit of those bytes the signal
// repeats the same selection, so a receiver must not skip it as unchanged.
void OutputToolbar::_emit_newline_at()
{
    const QString text = _newline_at_combo->currentText();
    emit newline_at_changed(text, text != QLatin1String("None"));
}

// Sends the state of all four boxes whichever one changed, so a receiver can replace its whole map
// and needs no memory of earlier signals.
void OutputToolbar::_emit_format_changed()
{
    emit format_changed(get_receive_formats());
}

// This clears only the display, as no count is kept here. Whoever feeds update_rx_count must
// restart its own count on the signal, or the next update brings the old total back.
void OutputToolbar::_on_rx_reset_clicked()
{
    update_rx_count(0);
    emit rx_count_reset();
}

// The label is zeroed before the signal goes out, so a directly connected handler that sets a
// fresh count has the last word.
void OutputToolbar::_on_tx_reset_clicked()
{
    update_tx_count(0);
    emit tx_count_reset();
}

void OutputToolbar::update_rx_count(qint64 count)
{
    set_steady_text(_rx_count_label, QString::number(count));
}

void OutputToolbar::update_tx_count(qint64 count)
{
    set_steady_text(_tx_count_label, QString::number(count));
}

void OutputToolbar::update_status_lines(const QVariantMap &status)
{
    // The map is taken as the full state: one that holds only CTS as true lights the first lamp
    // and turns the other three off.
    for (const auto &[name, led] : _leds)
        led->set_active(status.value(name, false).toBool());
}

// The keys are the ones set_from_config reads from receive_format, so the two must stay alike. The
// boxes are independent: several can be true, and so can none.
FormatMap OutputToolbar::get_receive_formats() const
{
    return {{QStringLiteral("ASCII"), _fmt_ascii->isChecked()},
            {QStringLiteral("HEX"), _fmt_hex->isChecked()},
            {QStringLiteral("DEC"), _fmt_dec->isChecked()},
            {QStringLiteral("BIN"), _fmt_bin->isChecked()}};
}

// Only the ends are trimmed; blanks between the bytes stay, and nothing here checks that the text
// is hex.
QString OutputToolbar::newline_custom_text() const
{
    return _newline_custom_edit->text().trimmed();
}

// Each control that really changes sends its own signal, so receivers see the settings arrive one
// after another and not as one step.
void OutputToolbar::set_from_config(const ZiltaConfig &config)
{
    if (config.newline_at_enabled) {
        // The match is exact, so "lf" does not find "LF". A selection that is not in the list
        // leaves the combo as it was.
        const int idx = _newline_at_combo->findText(config.newline_at_selection,
                                                    Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (idx >= 0)
            _newline_at_combo->setCurrentIndex(idx);
    } else {
        // The strip has no separate on/off switch for this rule, so a disabled rule is shown as
        // "None".
        _newline_at_combo->setCurrentText(QStringLiteral("None"));
    }
    _newline_custom_edit->setText(config.newline_at_custom);
    // Set directly as well, because the combo sends no signal when its text does not change, and
    // then _on_newline_at_selection does not run.
    _newline_custom_edit->setVisible(config.newline_at_enabled &&
                                     config.newline_at_selection == QLatin1String("Custom"));
    _newline_before_check->setChecked(config.newline_before_char);
    set_spin_clamped(_nl_interval_spin, config.newline_interval);
    set_spin_clamped(_nl_pause_spin, config.newline_by_pause);
    _show_nl_chars_check->setChecked(config.show_newline_chars);
    const FormatMap &rf = config.receive_format;
    // A missing key falls back to the state of a new strip, ASCII on and the others off. Going
    // from ASCII alone to HEX alone sends two maps: first one with all four false, then one with
    // HEX true.
    _fmt_ascii->setChecked(rf.value(QStringLiteral("ASCII"), true));
    _fmt_hex->setChecked(rf.value(QStringLiteral("HEX"), false));
    _fmt_dec->setChecked(rf.value(QStringLiteral("DEC"), false));
    _fmt_bin->setChecked(rf.value(QStringLiteral("BIN"), false));
    _autoscroll_check->setChecked(config.autoscroll);
}

void OutputToolbar::set_autoscroll_checked(bool checked)
{
    if (_autoscroll_check->isChecked() == checked)
        return;
    // The blocker mutes the box until the end of the method. Without it the view's own change
    // would come back as autoscroll_changed.
    const QSignalBlocker block(_autoscroll_check);
    _autoscroll_check->setChecked(checked);
}

// Gives the same spelling that set_from_config looks up, so the value can go into a configuration
// and back.
QString OutputToolbar::newline_at_text() const
{
    return _newline_at_combo->currentText();
}

bool OutputToolbar::newline_before_char_checked() const
{
    return _newline_before_check->isChecked();
}

// The spin's range keeps this within 0 to NL_SPIN_MAX.
int OutputToolbar::newline_interval_value() const
{
    return _nl_interval_spin->value();
}

int OutputToolbar::newline_pause_value() const
{
    return _nl_pause_spin->value();
}

bool OutputToolbar::show_newline_chars_checked() const
{
    return _show_nl_chars_check->isChecked();
}

bool OutputToolbar::autoscroll_checked() const
{
    return _autoscroll_check->isChecked();
}

} // namespace korvane
