#pragma once

// "Autosend": repeats one transmission on a timer, a chosen number of times
// (0 = endless) with a fixed delay. It sends nothing itself: each due
// transmission is send_triggered (resend the last payload) or
// send_file_triggered (the file in the path field), and the main window
// sends. Built anew for each "ASend", run modally and read back through
// delay() and repetitions(); every way of closing it stops the run.
// Interface thread only.

#include <QDialog>
#include <QString>

class QCloseEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimer;

namespace korvane {

class AutosendDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int MAX_VALUE = 999999;

    // Values come from the 64-bit settings; each is brought into 0..999999.
    explicit AutosendDialog(qint64 delay = 1000, qint64 repetitions = 1,
                            QWidget *parent = nullptr);

    qint64 delay() const;       // milliseconds
    qint64 repetitions() const; // 0 = endless
    void set_delay(qint64 ms);
    void set_repetitions(qint64 count);
    bool running() const { return _running; }

    // Start sends the first transmission at once. stop() also serves the
    // window when a send failed.
    void start();
    void stop();
    // Called by a receiver during a tick whose transmission cannot go out
    // yet (the link has not taken the previous one): the tick does not
    // count and the next timeout tries again, as a send that blocked would.
    void hold_tick() { _tick_held = true; }

    void done(int result) override;

signals:
    void send_triggered();
    void send_file_triggered(const QString &path);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void _setup_ui();
    void _connect_signals();
    void _set_idle_controls(bool idle);
    void _on_mode_toggled(bool file_mode);
    void _on_browse_clicked();
    void _on_timer();

    QTimer *_timer = nullptr;
    qint64 _remaining = 0;
    bool _running = false;
    bool _in_tick = false;
    bool _tick_held = false;

    QRadioButton *_radio_input = nullptr;
    QRadioButton *_radio_file = nullptr;
    QLineEdit *_file_edit = nullptr;
    QPushButton *_btn_browse = nullptr;
    QSpinBox *_spin_delay = nullptr;
    QSpinBox *_spin_reps = nullptr;
    QLabel *_label_remaining = nullptr;
    QPushButton *_btn_start = nullptr;
    QPushButton *_btn_stop = nullptr;
};

} // namespace korvane
