// Slots that the menus and the signal wiring already reach but whose
// behaviour belongs to the session, file and settings code still to come.
// Each stays a no-op until its own file replaces it here.

#include "ui/main_window.h"

namespace korvane {

// Connect and disconnect, routing, modem lines, receive-view controls, relay.
void MainWindow::_on_connect_requested() {}
void MainWindow::_on_disconnect_requested() {}
// Nothing to stop while no link, connect worker or relay server can exist.
void MainWindow::_shutdown() {}
void MainWindow::_on_send_data(const QByteArray &) {}
void MainWindow::_execute_cmd(const QList<Command> &) {}
void MainWindow::_on_dtr_changed(bool) {}
void MainWindow::_on_rts_changed(bool) {}
void MainWindow::_on_terminal_input(const QByteArray &) {}
void MainWindow::_on_terminal_size_changed(int, int) {}
void MainWindow::_on_newline_at_changed(const QString &, bool) {}
void MainWindow::_on_newline_pause_changed(int) {}
void MainWindow::_on_clear_received() {}
void MainWindow::_on_clear_transmitted() {}
void MainWindow::_on_view_autoscroll_changed(bool) {}
void MainWindow::_on_rx_count_reset() {}
void MainWindow::_on_tx_count_reset() {}
void MainWindow::_on_terminal_mode_changed(const QString &) {}
void MainWindow::_on_server_toggled(bool) {}
int MainWindow::_relay_viewer_count() const { return 0; }

// Sequences, files, repeated sending, saved output, sessions, settings.
void MainWindow::_on_send_sequence(const QString &) {}
void MainWindow::_on_insert_sequence_to_input(const QString &) {}
void MainWindow::_send_file(const QString &) {}
void MainWindow::_on_send_file_dialog() {}
void MainWindow::_on_autosend_requested() {}
void MainWindow::_save_output() {}
void MainWindow::_export_session() {}
void MainWindow::_import_session() {}
void MainWindow::_on_load_config() {}
void MainWindow::_on_save_config() {}
void MainWindow::_load_initial_config() {}

} // namespace korvane
