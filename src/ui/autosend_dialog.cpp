/*
 * Runs the send loop behind a small dialog. start() makes the first tick itself and then leaves
 * the rest to a repeating timer; both go through _on_timer(), which emits the signal for the
 * chosen mode and counts only afterwards. A receiver may call stop() or hold_tick() while the
 * signal is being delivered, so the flags are read again once it returns. Every end of a run
 * passes through stop(), which brings the controls back to idle.
 */
#include "ui/autosend_dialog.h"

#include "core/whitespace.h"
#include "ui/file_chooser.h"
#include "ui/long_line_edit.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace korvane {

namespace {

// Clamps before narrowing: 4294967796 must give 999999, not what its low
// 32 bits happen to hold.
int clamp_value(qint64 value)
{
    // Negative input becomes 0, which as a repetition count means endless.
    return int(std::clamp<qint64>(value, 0, AutosendDialog::MAX_VALUE));
}

QString remaining_text(const QString &count)
{
    return QStringLiteral("Remaining: ") + count;
}

} // namespace

AutosendDialog::AutosendDialog(qint64 delay, qint64 repetitions, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Autosend"));
    setMinimumWidth(360);
    _timer = new QTimer(this);
    // The default coarse timer may fire 5 % late: the interval is the user's.
    _timer->setTimerType(Qt::PreciseTimer);
    connect(_timer, &QTimer::timeout, this, &AutosendDialog::_on_timer);
    // The order matters: _connect_signals() and the two setters use widgets that _setup_ui()
    // creates.
    _setup_ui();
    _connect_signals();
    set_delay(delay);
    set_repetitions(repetitions);
}

void AutosendDialog::_setup_ui()
{
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(8);

    auto *mode = new QGroupBox(QStringLiteral("Mode"));
    auto *mode_layout = new QVBoxLayout(mode);
    _radio_input = new QRadioButton(QStringLiteral("Send input line"));
    _radio_input->setChecked(true);
    _radio_file = new QRadioButton(QStringLiteral("Send file"));
    mode_layout->addWidget(_radio_input);
    mode_layout->addWidget(_radio_file);
    auto *file_row = new QHBoxLayout;
    _file_edit = new LongLineEdit;
    _file_edit->setPlaceholderText(QStringLiteral("Select a file..."));
    // The mode signal is not connected yet, so the state that fits the preselected "Send input
    // line" is set by hand.
    _file_edit->setEnabled(false);
    _btn_browse = new QPushButton(QStringLiteral("Browse..."));
    _btn_browse->setEnabled(false);
    file_row->addWidget(_file_edit, 1);
    file_row->addWidget(_btn_browse);
    mode_layout->addLayout(file_row);
    layout->addWidget(mode);

    auto *timing = new QGroupBox(QStringLiteral("Timing"));
    auto *timing_layout = new QVBoxLayout(timing);
    _spin_delay = new QSpinBox;
    // The range comes before the value, since a new spin box stops at 99 and would cut 1000 down.
    _spin_delay->setRange(0, MAX_VALUE);
    _spin_delay->setSuffix(QStringLiteral(" ms"));
    _spin_delay->setValue(1000);
    _spin_reps = new QSpinBox;
    _spin_reps->setRange(0, MAX_VALUE);
    // A spin box shows this text in place of its minimum, so 0 reads "Infinite".
    _spin_reps->setSpecialValueText(QStringLiteral("Infinite"));
    _spin_reps->setValue(1);
    const auto add_row = [timing_layout](const QString &label, QSpinBox *spin) {
        auto *row = new QHBoxLayout;
        row->addWidget(new QLabel(label));
        row->addWidget(spin, 1);
        timing_layout->addLayout(row);
    };
    add_row(QStringLiteral("Delay (ms):"), _spin_delay);
    add_row(QStringLiteral("Repetitions:"), _spin_reps);
    layout->addWidget(timing);

    _label_remaining = new QLabel(remaining_text(QStringLiteral("--")));
    layout->addWidget(_label_remaining);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _btn_start = new QPushButton(QStringLiteral("Start"));
    _btn_stop = new QPushButton(QStringLiteral("Stop"));
    _btn_stop->setEnabled(false);
    buttons->addWidget(_btn_start);
    buttons->addWidget(_btn_stop);
    layout->addLayout(buttons);
}

void AutosendDialog::_connect_signals()
{
    // One connection covers both directions: the two radio buttons share a parent and exclude each
    // other, so choosing either one toggles this one.
    connect(_radio_file, &QRadioButton::toggled, this, &AutosendDialog::_on_mode_toggled);
    connect(_btn_browse, &QPushButton::clicked, this, &AutosendDialog::_on_browse_clicked);
    connect(_btn_start, &QPushButton::clicked, this, &AutosendDialog::start);
    connect(_btn_stop, &QPushButton::clicked, this, &AutosendDialog::stop);
}

qint64 AutosendDialog::delay() const { return _spin_delay->value(); }
qint64 AutosendDialog::repetitions() const { return _spin_reps->value(); }
void AutosendDialog::set_delay(qint64 ms) { _spin_delay->setValue(clamp_value(ms)); }
void AutosendDialog::set_repetitions(qint64 count) { _spin_reps->setValue(clamp_value(count)); }

void AutosendDialog::start()
{
    if (_running)
        return;
    const qint64 reps = _spin_reps->value();
    const int delay_ms = _spin_delay->value();
    // 0 stands for endless here, and _on_timer() never counts it down. With 3, the tick below
    // leaves 2 and two timeouts bring it to 0, so three transmissions go out in all.
    _remaining = reps;
    _running = true;
    _label_remaining->setText(remaining_text(reps == 0 ? QStringLiteral("Infinite")
                                                       : QString::number(reps)));
    _set_idle_controls(false);

    // Sends at once instead of after the first delay. With one repetition, or when the receiver
    // stops the run, _running is already false afterwards and the timer must stay off.
    _on_timer();
    if (_running)
        _timer->start(std::max(delay_ms, 1));
}

void AutosendDialog::_on_timer()
{
    // A receiver that opens a modal box spins an event loop in which the
    // timer fires again; that tick is skipped rather than run inside this one.
    if (_in_tick || !_running)
        return;
    _in_tick = true;
    // Cleared before the signal goes out, so that only a hold_tick() made during this tick holds
    // it.
    _tick_held = false;
    if (_radio_file->isChecked()) {
        // Read anew on each tick, so a file chosen during a run is used from the next tick on.
        const QString path = strip_white_space(_file_edit->text());
        if (!path.isEmpty())
            emit send_file_triggered(path);
    } else {
        emit send_triggered();
    }
    _in_tick = false;

    // The receiver may have stopped the run (a failed send) or held the tick.
    if (!_running || _tick_held || _remaining <= 0)
        return;
    // Counted after the signal, so a held tick keeps its repetition and the next timeout tries
    // again.
    --_remaining;
    _label_remaining->setText(remaining_text(QString::number(_remaining)));
    if (_remaining == 0)
        stop();
}

// May be called when nothing runs, and from a receiver in the middle of a tick: _on_timer() then
// sees _running cleared and leaves the count alone.
void AutosendDialog::stop()
{
    _timer->stop();
    _running = false;
    _label_remaining->setText(remaining_text(QStringLiteral("--")));
    _set_idle_controls(true);
}

void AutosendDialog::_set_idle_controls(bool idle)
{
    // The path field and "Browse..." follow the mode only, so a file run can
    // still change its file.
    for (QWidget *w : std::initializer_list<QWidget *>{_btn_start, _spin_delay, _spin_reps,
                                                       _radio_input, _radio_file})
        w->setEnabled(idle);
    _btn_stop->setEnabled(!idle);
}

void AutosendDialog::_on_mode_toggled(bool file_mode)
{
    _file_edit->setEnabled(file_mode);
    _btn_browse->setEnabled(file_mode);
}

void AutosendDialog::_on_browse_clicked()
{
    // An empty result keeps the path already in the field.
    const QString path = choose_file_to_send(this);
    if (!path.isEmpty())
        _file_edit->setText(path);
}

void AutosendDialog::done(int result)
{
    // accept() and reject(), and so the Escape key, end up here.
    stop();
    QDialog::done(result);
}

void AutosendDialog::closeEvent(QCloseEvent *event)
{
    // QDialog's handler may go on to done(), which stops once more; the second call only sets the
    // idle state again.
    stop();
    QDialog::closeEvent(event);
}

} // namespace korvane
