// Slots that the menus and the signal wiring already reach but whose
// behaviour belongs to the session, file and settings code still to come.
// Each stays a no-op until its own file replaces it here.

#include "ui/main_window.h"

namespace korvane {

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
