#pragma once

// The one top-level window and the hub of the program. It owns the three
// data buffers (received, transmitted, combined), every bar, panel and view,
// the status bar and the settings record in use; while they exist, also the
// link being opened or open, the worker that opens it and the relay server.
//
// Widgets never call each other or the window: they emit signals, which
// _wire_signals (one table) connects to the window's slots or, for plain view
// settings, straight to a byte view's setter; the window calls the widgets'
// plain methods. The constructor builds menus, central area, status bar and
// wiring in that order, then loads and applies the configuration, so a loaded
// value reaches the views by the same signals as a user's edit.
//
// One class, implemented by concern in several files:
//   main_window.cpp          construction and destruction
//   main_window_menus.cpp    menu bar
//   main_window_layout.cpp   central area, status bar, signal wiring
//   main_window_status.cpp   status and error reporting
//   main_window_options.cpp  window and view options (Options, View, Help)
//   main_window_session.cpp  connect, disconnect, focus loss, close
//   main_window_routing.cpp  received and sent data, the frame flush
//   main_window_send.cpp     the send queue: large payloads in slices
//   main_window_lines.cpp    modem-line commands and switches
//   main_window_rx_controls.cpp  receive-view controls
//   main_window_relay.cpp    relay server and the viewer side
//   main_window_files.cpp    sequences, files, autosend, saved output,
//                            session export and import
//   main_window_settings.cpp settings load, apply, gather and save
// main_window_p.h holds what these files share.
//
// Interface thread only: every method runs there and no field is locked.

#include "core/config.h"
#include "core/data_buffer.h"
#include "core/format_parser.h"
#include "ui/theme.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

class QAction;
class QLabel;
class QSplitter;
class QStackedWidget;
class QThread;
class QTimer;

namespace korvane {

class AutosendDialog;
class BaseConnection;
class ConnectionBar;
class FileSink;
class DataView;
class InputArea;
class OutputToolbar;
class RelayServer;
class SequencePanel;
class StatusBar;
class TerminalView;
namespace detail {
class FileWriteJob;
class SessionImportJob;
}

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // No path: the default file in the working directory, else defaults.
    // An empty path is a given path, not the absence of one.
    explicit MainWindow(std::optional<QString> config_path = std::nullopt);
    // Runs the same shutdown as closing, so a window destroyed without being
    // closed leaves no thread running.
    ~MainWindow() override;

    // Whitespace-separated hex numbers (0x prefix, sign and single
    // underscores allowed) in 0..255; anything else is skipped.
    static QSet<int> _parse_custom_newline_hex(const QString &hex_str);

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    friend struct MainWindowProbe; // test access to fields and slots

    // Builders, called once each by the constructor in this order.
    void _build_menu_bar();
    void _build_central_widget();
    void _build_status_bar();
    void _wire_signals();

    // Connect and disconnect.
    void _on_connect_requested();
    void _on_connect_finished(bool ok);
    void _on_disconnect_requested();
    void _on_connection_changed(bool connected);
    // The connection as every caller but the connect code sees it: absent
    // while its connect still runs on the worker.
    BaseConnection *_link() const;
    // Delivers the closing link's queued events, detaches and releases it.
    void _release_connection();
    // Ends the link's own state: command queue and send queue.
    void _on_link_gone();
    // Idempotent: stops a connect in progress, closes the link, stops the
    // relay server. closeEvent and the destructor both run it.
    void _shutdown();

    // Status and error reporting.
    void _on_connection_error(const QString &message);
    void _on_input_error(const QString &message);
    void _on_input_info(const QString &message);
    void _update_buffer_usage();
    void _update_status_text();
    void _set_status_text(const QString &text);
    void _show_timed_message(const QString &text);
    bool _timed_message_showing() const;
    void _end_progress_text();
    void _on_history_changed(qint64 pos, qint64 total);

    // Receive and transmit routing, modem lines.
    void _on_data_received(const QByteArray &data, double timestamp);
    void _on_send_data(const QByteArray &data);
    // Recording sent bytes: both buffers, views, counter, relay.
    void _record_sent(const QByteArray &data, bool has_error);
    // Into its own buffer and the combined one (or held during an import).
    void _store_entry(const DataEntry &entry);
    // Terminal keys: own counter, both buffers, relay; no view refresh.
    void _record_terminal_keys(const QByteArray &data, bool has_error);
    void _execute_cmd(const QList<Command> &commands);
    void _process_next_cmd();
    void _on_dtr_changed(bool state);
    void _on_rts_changed(bool state);
    void _on_terminal_input(const QByteArray &data);
    void _on_terminal_size_changed(int cols, int rows);

    // Receive-view controls.
    void _on_newline_at_changed(const QString &selection, bool enabled);
    void _on_newline_pause_changed(int ms);
    void _on_clear_received();
    void _on_clear_transmitted();
    void _on_view_autoscroll_changed(bool enabled);
    void _on_rx_count_reset();
    void _on_tx_count_reset();
    void _on_terminal_mode_changed(const QString &mode);

    // Relay.
    void _on_server_toggled(bool enabled);
    void _start_relay_server();
    void _stop_relay_server();
    void _on_viewer_send_requested(const QByteArray &data);
    void _on_viewer_count_changed(int count);
    void _on_viewer_tx_received(const QByteArray &data, double timestamp);
    void _on_viewer_history_started();
    void _on_viewer_history_progress(qint64 bytes_received, qint64 bytes_total);
    void _on_viewer_history_ended();
    // The replay is over, whole or cut short: the views take their lines
    // again, and the counters and the buffer figure show what arrived.
    void _end_history_replay();
    void _on_viewer_remote_clear();
    // Viewers of the running relay server.
    int _relay_viewer_count() const;

    // The send queue. Every sender hands its payload here: it goes to the
    // link at once when it is small and nothing is queued, else in slices
    // from the event loop, in order. The window never waits for the peer: a
    // link that takes less than offered is resumed when it says it can take
    // more, and a payload that makes no progress for SEND_STALL_MS is given
    // up. Each payload is recorded once, after it went out (or failed), with
    // has_error when not all of it reached the link.
    enum class SendRecord { Sent, TerminalKeys };
    // `done` runs once the payload went out, failed or was refused. False
    // when no link was open or the queue refused it ("Send queue full"):
    // the payload was not handed to a link.
    bool _transmit(const QByteArray &data, SendRecord record,
                   std::function<void()> done = {});
    // Stops the payload going out and drops the queued ones (each recorded
    // with has_error).
    void _stop_sending();
    bool _sending() const { return !_send_queue.empty(); }
    void _send_slice();
    void _continue_sending();
    void _on_send_stalled();
    void _finish_send_job(bool complete);
    void _update_relay_hold();
    void _record_payload(const QByteArray &data, SendRecord record, bool has_error);
    // What goes to `link` in one call, for a payload of `payload` bytes: on a
    // serial link what the line carries in about SEND_SLICE_MS; on a
    // WebSocket link the whole payload when it fits one message.
    qint64 _slice_bytes(BaseConnection *link, qint64 payload) const;
    // XON/XOFF stays on while any transfer that asked for it is queued or
    // going out, and goes off once the port has sent the last one's bytes.
    void _hold_xonxoff(BaseConnection *link);
    void _release_xonxoff(BaseConnection *link);
    void _check_xonxoff_off();

    // Marks what the next frame flush must show; one flush per frame reads
    // the live values, so a flood costs each chunk only its own bytes.
    enum DirtyFlag : unsigned {
        DIRTY_RX_VIEW = 1,
        DIRTY_TX_VIEW = 2,
        DIRTY_RX_COUNT = 4,
        DIRTY_TX_COUNT = 8,
        DIRTY_BUFFER_USAGE = 16,
    };
    void _mark_dirty(unsigned flags);
    void _expect_echo();
    void _apply_delivery_limit(BaseConnection *link);
    void _flush_frame();
    void _show_rx_count(qint64 count);
    void _show_tx_count(qint64 count);

    // Sequences, files and repeated sending.
    void _on_send_sequence(const QString &sequence_str);
    void _on_insert_sequence_to_input(const QString &sequence_str);
    void _send_file(const QString &path);
    void _on_send_file_dialog();
    void _on_autosend_requested();
    void _on_autosend_trigger();
    bool _autosend_held();

    // The window does nothing with a selection.
    void _on_rx_selection_changed(qint64 start, qint64 end, double delta);

    // Saved output, sessions, settings.
    void _save_output();
    void _export_session();
    void _import_session();
    void _on_load_config();
    void _on_save_config();
    void _load_initial_config();
    void _apply_config(const ZiltaConfig &config);
    void _gather_config();
    // Window size and place from the record, kept on a screen.
    void _apply_window_geometry(const ZiltaConfig &config);
    // Saved output and exports: `body` writes from data it owns on a thread
    // of its own; a failure is shown under `error_title` when it ends.
    void _start_file_write(const QString &path, const QString &error_title,
                           std::function<void(FileSink &)> body);
    // Window closing: writes still running are cancelled and left to end.
    void _stop_file_writes();
    // A session import: read on its own thread, then filled into the buffers
    // a slice at a time; the status bar shows how far it got.
    void _on_import_read();
    void _fill_import_slice();
    bool _fill_import_entries(bool slice);
    void _complete_import_fill();
    void _clear_import_direction(DataSource source);
    void _finish_import();
    void _show_import_progress(int percent);
    void _end_import();
    // On: the link's deliveries wait and new entries are held back. Off:
    // the held entries are stored and the link delivers again.
    void _hold_for_import(bool on);
    // Window closing: a reading still running is cancelled and left to end.
    void _stop_session_import();

    // Window and view options.
    void _on_combined_view_toggled(bool checked);
    void _on_always_on_top_toggled(bool checked);
    void _on_ruler_toggled(bool checked);
    void _set_buffer_size(qint64 kb);
    void _set_rx_font_size(int size);
    void _set_tx_font_size(int size);
    void _set_theme(Theme theme);
    void _on_toggle_sequence_panel(bool visible);
    void _on_toggle_transmitted(bool visible);
    void _on_about();
    // "font-weight: bold; " and the current theme's caption colour.
    void _style_data_label();

    // Buffers: three distinct objects for the window's whole life.
    DataBuffer _rx_buffer;
    DataBuffer _tx_buffer;
    DataBuffer _combined_buffer;

    // Session state.
    BaseConnection *_connection = nullptr;
    QThread *_connect_worker = nullptr;
    bool _focus_loss_disconnected = false;
    QByteArray _last_sent_payload;
    QString _terminal_mode = QStringLiteral("off");
    // The splitters' sizes before VT100 mode hid the input area and before
    // the View menu hid the sequence panel: a hidden pane reports 0.
    QList<int> _v_sizes_before_hiding;
    QList<int> _h_sizes_before_hiding;
    QString _timed_message; // the last timed report, while it may still show
    qint64 _vt100_rx_count = 0;
    qint64 _vt100_tx_count = 0;
    RelayServer *_relay_server = nullptr;
    bool _history_replaying = false;
    // A command waits also for the sends accepted before it (`after_send`:
    // the last send job id then).
    struct QueuedCommand {
        Command command;
        quint64 after_send = 0;
    };
    QList<QueuedCommand> _cmd_queue;
    bool _cmd_wait_pending = false;
    QTimer *_cmd_timer = nullptr;
    std::optional<QString> _config_path;
    ZiltaConfig _config;
    QPointer<AutosendDialog> _autosend_dialog; // while it runs
    std::vector<detail::FileWriteJob *> _file_writes;
    detail::SessionImportJob *_import_job = nullptr; // while it reads or fills
    size_t _import_filled = 0;                       // entries stored so far
    QTimer *_import_timer = nullptr;                 // progress while it reads
    // While an import fills the buffers: what is received or sent meanwhile
    // waits here, to follow the imported entries.
    bool _import_holding = false;
    std::vector<DataEntry> _import_held;
    // Directions cleared while the import fills: the clear takes the whole
    // imported session of that direction, so the rest of it is not stored.
    bool _import_cleared_rx = false;
    bool _import_cleared_tx = false;

    // Link life beyond the fields above.
    bool _disconnect_held = false;   // asked for while the connect ran
    double _last_stamp = 0.0;        // latest monotonic stamp stored
    int _terminal_cols = 80;         // the terminal view's last grid
    int _terminal_rows = 24;

    // Send queue.
    struct SendJob {
        quint64 id = 0;
        QByteArray data;
        qint64 offset = 0;
        SendRecord record = SendRecord::Sent;
        BaseConnection *link = nullptr; // the link it was accepted on
        bool echoed = false; // a viewer link: the relay's echo records it
        std::function<void()> done;
    };
    std::deque<SendJob> _send_queue;
    qint64 _send_queued_bytes = 0;
    quint64 _send_next_id = 0;
    quint64 _send_done_id = 0;   // every job up to this id has ended
    QTimer *_send_timer = nullptr;       // the next slice, in the next turn
    QTimer *_send_stall_timer = nullptr; // the front payload's progress
    int _xonxoff_holds = 0;              // transfers that asked for XON/XOFF
    QPointer<BaseConnection> _xonxoff_link;
    QTimer *_xonxoff_off_timer = nullptr; // waits for the port's output queue
    qint64 _xonxoff_last_pending = -1;
    QElapsedTimer _xonxoff_progress;

    // Frame flush.
    unsigned _dirty = 0;
    bool _rx_count_from_vt100 = false;
    bool _tx_count_from_vt100 = false;
    QTimer *_flush_timer = nullptr;
    double _echo_until = 0.0; // monotonic: received data is shown soon until then

    // Widgets, set once by their builders.
    ConnectionBar *_connection_bar = nullptr;
    OutputToolbar *_output_toolbar = nullptr;
    QSplitter *_h_splitter = nullptr;
    SequencePanel *_sequence_panel = nullptr;
    QLabel *_data_label = nullptr;
    QSplitter *_v_splitter = nullptr;
    QStackedWidget *_rx_stack = nullptr;
    DataView *_rx_view = nullptr;
    TerminalView *_terminal_view = nullptr;
    QWidget *_tx_input_container = nullptr;
    InputArea *_input_area = nullptr;
    DataView *_tx_view = nullptr;
    StatusBar *_status_bar = nullptr;

    // Menu actions.
    QAction *_act_load_config = nullptr;
    QAction *_act_save_config = nullptr;
    QAction *_act_send_file = nullptr;
    QAction *_act_export_session = nullptr;
    QAction *_act_import_session = nullptr;
    QAction *_act_combined_view = nullptr;
    QAction *_act_always_on_top = nullptr;
    QAction *_act_focus_loss_disconnect = nullptr;
    QAction *_act_ruler = nullptr;
    QList<QAction *> _buffer_size_actions;
    QList<QAction *> _rx_font_actions;
    QList<QAction *> _tx_font_actions;
    QMap<Theme, QAction *> _theme_actions;
    QAction *_act_show_sequence_panel = nullptr;
    QAction *_act_show_transmitted = nullptr;
};

} // namespace korvane
