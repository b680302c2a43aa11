// Construction and destruction of the window.

#include "ui/main_window.h"

#include "ui/main_window_p.h"

namespace korvane {

MainWindow::MainWindow(std::optional<QString> config_path) : QMainWindow(nullptr)
{
    setWindowTitle(detail::WINDOW_TITLE);
    setMinimumSize(detail::MIN_WIDTH, detail::MIN_HEIGHT);

    // The buffers and state fields are set by their member initialisers,
    // buffers first, as the builders below bind the views to them.
    _build_menu_bar();
    _build_central_widget();
    _build_status_bar();
    _wire_signals();

    _config_path = std::move(config_path);
    _config = ZiltaConfig{};
    _load_initial_config();
}

MainWindow::~MainWindow()
{
    _shutdown();
    // The widgets go first, while the buffers they show still exist and no
    // signal of theirs can reach a window whose members are gone.
    delete takeCentralWidget();
}

void MainWindow::_on_rx_selection_changed(qint64, qint64, double) {}

} // namespace korvane
