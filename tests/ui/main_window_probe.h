/*
 * Lets tests look into a main window and call its private slots directly, without going through
 * menus, buttons or a real device. The probe holds no state but a reference to the window, so each
 * answer is read at the moment of the call and the window must outlive the probe. Most methods
 * pass straight through; no_session() sums up several fields, and receive() stands in for a link
 * by filling buffers itself.
 */
#pragma once

// Test access to the main window's fields and slots.

#include "ui/data_view.h"
#include "ui/main_window.h"

#include <QAction>
#include <QLabel>
#include <QSplitter>
#include <QStackedWidget>

namespace korvane {

struct MainWindowProbe {
    MainWindow &w;

    // The method is const only for the probe. The window behind the reference stays writable, so a
    // test can append to or clear the buffer it gets.
    DataBuffer &rx_buffer() const { return w._rx_buffer; }
    DataBuffer &tx_buffer() const { return w._tx_buffer; }
    DataBuffer &combined_buffer() const { return w._combined_buffer; }
    const std::optional<QString> &config_path() const { return w._config_path; }
    // The read-only view of the same object that config_record() gives for writing.
    const ZiltaConfig &config() const { return w._config; }

    bool no_session() const
    {
        // All of these must hold at once, so a remembered last payload or a terminal mode other
        // than off gives false even with no link. The send queue, file writes and imports are not
        // looked at; sending(), file_writes_running() and import_running() cover those.
        return !w._connection && !w._connect_worker && !w._relay_server &&
               !w._focus_loss_disconnected && w._last_sent_payload.isEmpty() &&
               w._terminal_mode == QStringLiteral("off") && w._vt100_rx_count == 0 &&
               w._vt100_tx_count == 0 && !w._history_replaying && w._cmd_queue.isEmpty() &&
               !w._cmd_wait_pending;
    }

    ConnectionBar *connection_bar() const { return w._connection_bar; }
    OutputToolbar *output_toolbar() const { return w._output_toolbar; }
    QSplitter *h_splitter() const { return w._h_splitter; }
    SequencePanel *sequence_panel() const { return w._sequence_panel; }
    QLabel *data_label() const { return w._data_label; }
    QSplitter *v_splitter() const { return w._v_splitter; }
    QStackedWidget *rx_stack() const { return w._rx_stack; }
    DataView *rx_view() const { return w._rx_view; }
    TerminalView *terminal_view() const { return w._terminal_view; }
    QWidget *tx_input_container() const { return w._tx_input_container; }
    InputArea *input_area() const { return w._input_area; }
    DataView *tx_view() const { return w._tx_view; }
    StatusBar *status_bar() const { return w._status_bar; }

    QAction *combined_view() const { return w._act_combined_view; }
    QAction *always_on_top() const { return w._act_always_on_top; }
    QAction *focus_loss_disconnect() const { return w._act_focus_loss_disconnect; }
    QAction *ruler() const { return w._act_ruler; }
    QAction *show_sequence_panel() const { return w._act_show_sequence_panel; }
    QAction *show_transmitted() const { return w._act_show_transmitted; }
    const QList<QAction *> &buffer_size_actions() const { return w._buffer_size_actions; }
    const QList<QAction *> &rx_font_actions() const { return w._rx_font_actions; }
    const QList<QAction *> &tx_font_actions() const { return w._tx_font_actions; }
    const QMap<Theme, QAction *> &theme_actions() const { return w._theme_actions; }

    // Calls the slot itself, so no action is triggered and the size need not be one that an action
    // carries.
    void set_buffer_size(qint64 kb) { w._set_buffer_size(kb); }
    void set_rx_font_size(int size) { w._set_rx_font_size(size); }
    void connection_error(const QString &message) { w._on_connection_error(message); }
    void set_status_text(const QString &text) { w._set_status_text(text); }
    void update_buffer_usage() { w._update_buffer_usage(); }
    void history_progress(qint64 received, qint64 total) { w._on_viewer_history_progress(received, total); }

    // Session control.
    BaseConnection *connection() const { return w._connection; }
    // Null counts as no attempt under way in no_session(), so check it before use.
    QThread *connect_worker() const { return w._connect_worker; }
    RelayServer *relay_server() const { return w._relay_server; }
    // Counts waiting commands, a queue apart from the one behind send_queue_jobs().
    qsizetype cmd_queued() const { return w._cmd_queue.size(); }
    bool cmd_wait_pending() const { return w._cmd_wait_pending; }
    qint64 vt100_rx_count() const { return w._vt100_rx_count; }
    qint64 vt100_tx_count() const { return w._vt100_tx_count; }
    const QByteArray &last_sent_payload() const { return w._last_sent_payload; }
    bool sending() const { return w._sending(); }
    qint64 send_queue_jobs() const { return qint64(w._send_queue.size()); }
    // A total the window keeps itself, not a sum taken over the queued jobs here.
    qint64 send_queued_bytes() const { return w._send_queued_bytes; }
    bool focus_loss_disconnected() const { return w._focus_loss_disconnected; }
    void connect_requested() { w._on_connect_requested(); }
    void disconnect_requested() { w._on_disconnect_requested(); }
    void send_data(const QByteArray &data) { w._on_send_data(data); }
    void terminal_input(const QByteArray &data) { w._on_terminal_input(data); }
    void execute_cmd(const QList<Command> &commands) { w._execute_cmd(commands); }
    void stop_sending() { w._stop_sending(); }
    void flush() { w._flush_frame(); }
    // Static, so it can be tested without a window. The result is a set: a byte value given twice
    // is held once, and the order of the text is lost.
    static QSet<int> parse_custom_newline_hex(const QString &text)
    {
        return MainWindow::_parse_custom_newline_hex(text);
    }

    // Files and settings.
    void send_sequence(const QString &text) { w._on_send_sequence(text); }
    void insert_sequence(const QString &text) { w._on_insert_sequence_to_input(text); }
    void send_file(const QString &path) { w._send_file(path); }
    void send_file_dialog() { w._on_send_file_dialog(); }
    void autosend_requested() { w._on_autosend_requested(); }
    void save_output() { w._save_output(); }
    void export_session() { w._export_session(); }
    void import_session() { w._import_session(); }
    void load_config() { w._on_load_config(); }
    void save_config() { w._on_save_config(); }
    void gather_config() { w._gather_config(); }
    // Writable, so a test can set up values before save_config() or read what gather_config()
    // left.
    ZiltaConfig &config_record() const { return w._config; }
    bool file_writes_running() const { return !w._file_writes.empty(); }
    bool import_running() const { return w._import_job != nullptr; }
    // A flag kept apart from the job pointer behind import_running(), so one being false does not
    // prove the other is.
    bool import_filling() const { return w._import_holding; }
    QAction *import_action() const { return w._act_import_session; }

    // Received data as a link would leave it: in the received and combined
    // buffers, shown by the received view.
    void receive(const QByteArray &data)
    {
        // Both buffers are filled before the refresh, so the view finds the bytes whichever of the
        // two it reads. Nothing here touches the transmit buffer, the terminal view or the VT100
        // counts.
        w._rx_buffer.append(data, DataSource::RX);
        w._combined_buffer.append(data, DataSource::RX);
        w._rx_view->refresh_data();
    }
};

} // namespace korvane
