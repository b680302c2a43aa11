#pragma once

// The input strip under the received data: a control bar (transmitted-data
// formats, Send on Enter, "Send file", DTR/RTS, "Show TX in new line",
// protocol), a slot for the transmitted-data view, and the input line with
// its type and the autosend button.
//
// Data flow: Return in the input line runs the send path, which turns the
// line into bytes (send_data) or modem-line commands (send_cmd), or reports
// input_error and sends nothing; the main window transmits. The controls
// report through signals only, and the window reads them back through the
// getters when it gathers the settings. Interface thread only.

#include "core/config.h"
#include "core/format_parser.h"
#include "core/protocol_handler.h"
#include "ui/long_line_edit.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QHBoxLayout;
class QComboBox;
class QKeyEvent;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace korvane {

// One Send on Enter choice: bytes put before and after the payload.
struct SendOnEnterOption {
    QString name;
    QByteArray mfs0;
    QByteArray mfs1;
};

// "None", "CR", "LF", "CR-LF", "Space", "STX/ETX", "Null", in combo order.
const QList<SendOnEnterOption> &send_on_enter_options();
// "ASC", "HEX", "DEC", "BIN", "CMD", in combo order.
const QStringList &input_types();

namespace detail {

// The input line: hands Alt+A/H/D/B, Up, Down and Return/Enter to the area
// instead of handling them, and claims them before any shortcut (a menu's
// Alt mnemonic) can take them.
class InputLineEdit : public LongLineEdit {
    Q_OBJECT

public:
    using LongLineEdit::LongLineEdit;

signals:
    void key_pressed(QKeyEvent *event);

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};

} // namespace detail

class InputArea : public QWidget {
    Q_OBJECT

public:
    static inline const QString DEFAULT_PLACEHOLDER =
        QStringLiteral("Mixed-format input, e.g. h[02] a[hello] h[03]");
    static inline const QString PROTO_PLACEHOLDER =
        QStringLiteral("Mixed-format input, e.g. +Address=nnnn, r@tst;1;");

    explicit InputArea(QWidget *parent = nullptr);

    // Puts `widget` between the control bar and the input line, taking all
    // spare height; a later call lands directly under the control bar.
    void insert_middle_widget(QWidget *widget);

    // Loads the seven input fields; a value the controls do not know is
    // passed over. Each control that changes emits its own signal.
    void set_from_config(const ZiltaConfig &config);

    // Properties. A setter goes through its control, so it emits as a user's
    // change would; an unknown name is ignored.
    QString input_type() const;
    void set_input_type(const QString &type);
    QString send_on_enter() const;
    void set_send_on_enter(const QString &name);
    bool dtr() const;
    void set_dtr(bool on);
    bool rts() const;
    void set_rts(bool on);
    bool tx_newline() const;
    void set_tx_newline(bool on);
    QStringList history() const { return _history; }

    // Read by the window when it gathers the settings.
    QString protocol_selection() const;
    QString protocol_address() const { return _proto.address(); }
    FormatMap transmit_format() const;

    // "Insert to input line": the text goes in unchanged; nothing is sent.
    void set_input_text(const QString &text);
    void focus_input();

    // Public for the send path; empty texts are not kept.
    void add_to_history(const QString &text);

signals:
    void send_data(const QByteArray &data);
    void send_file(const QString &path);
    void send_cmd(const QList<korvane::Command> &commands);
    void input_error(const QString &message);
    void input_info(const QString &message);
    void clear_transmitted();
    void dtr_changed(bool on);
    void rts_changed(bool on);
    void tx_format_changed(const korvane::FormatMap &formats);
    void autosend_requested();
    void input_format_changed(const QString &type);
    // Position 1 is the oldest entry; position == total when not browsing.
    void history_changed(qint64 pos, qint64 total);
    void tx_newline_changed(bool on);

private:
    QHBoxLayout *_build_control_bar();
    QHBoxLayout *_build_input_line();

    void _on_key_press(QKeyEvent *event);
    void _history_navigate(int direction);
    void _show_history_entry(qsizetype index);
    void _emit_history_changed();
    void _send_current();
    void _accept_line(const QString &text);

    void _on_tx_format_toggled();
    void _on_send_file_clicked();
    void _on_protocol_changed(const QString &text);

    QStringList _history;
    qsizetype _history_pos = -1;
    qsizetype _max_history = 20;
    QString _current_input;

    QVBoxLayout *_layout = nullptr;
    int _middle_index = 0;

    QPushButton *_btn_clear_tx = nullptr;
    QCheckBox *_cb_ascii = nullptr;
    QCheckBox *_cb_hex = nullptr;
    QCheckBox *_cb_dec = nullptr;
    QCheckBox *_cb_bin = nullptr;
    QComboBox *_combo_send_on_enter = nullptr;
    QPushButton *_btn_send_file = nullptr;
    QPushButton *_btn_dtr = nullptr;
    QPushButton *_btn_rts = nullptr;
    QCheckBox *_cb_tx_newline = nullptr;
    FrameProtocol _proto;
    QLabel *_protocol_label = nullptr;
    QComboBox *_combo_protocol = nullptr;

    QComboBox *_combo_input_type = nullptr;
    detail::InputLineEdit *_input = nullptr;
    QPushButton *_btn_asend = nullptr;
};

} // namespace korvane
