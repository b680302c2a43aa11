// The central area, the status bar and the wiring of the widgets' signals.

#include "ui/main_window.h"

#include "ui/connection_bar.h"
#include "ui/data_view.h"
#include "ui/input_area.h"
#include "ui/main_window_p.h"
#include "ui/output_toolbar.h"
#include "ui/sequence_panel.h"
#include "ui/status_bar.h"
#include "ui/terminal_view.h"
#include "ui/text_fit.h"

#include <QLabel>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace korvane {

namespace {

constexpr int SEQUENCE_PANEL_MIN_WIDTH = 140;
constexpr int RX_PANE_HEIGHT = 400;
constexpr int TX_PANE_HEIGHT = 170;

} // namespace

// Connection bar and output toolbar on top; below them the sequence panel
// beside the data area, whose vertical splitter holds the received data (byte
// view or terminal view) over the input area with the transmitted-data view
// inside it. Every widget is made without a parent and adopted by the layout
// or splitter it joins.
void MainWindow::_build_central_widget()
{
    auto *central = new QWidget;
    setCentralWidget(central);
    auto *root_layout = new QVBoxLayout(central);
    root_layout->setContentsMargins(2, 2, 2, 2);
    root_layout->setSpacing(2);

    _connection_bar = new ConnectionBar;
    root_layout->addWidget(_connection_bar);
    _output_toolbar = new OutputToolbar;
    root_layout->addWidget(_output_toolbar);

    _h_splitter = new QSplitter(Qt::Horizontal);
    _sequence_panel = new SequencePanel;
    // Never narrower than its title in the theme's font.
    fit_text_width(_sequence_panel, SEQUENCE_PANEL_MIN_WIDTH);
    _h_splitter->addWidget(_sequence_panel);

    auto *right_container = new QWidget;
    auto *right_layout = new QVBoxLayout(right_container);
    right_layout->setContentsMargins(0, 0, 0, 0);
    right_layout->setSpacing(0);

    _data_label = new QLabel(QStringLiteral("Data"));
    _style_data_label();
    _data_label->setContentsMargins(4, 4, 4, 4);
    right_layout->addWidget(_data_label);

    _v_splitter = new QSplitter(Qt::Vertical);
    _rx_stack = new QStackedWidget;
    _rx_view = new DataView;
    _rx_view->set_buffer(&_rx_buffer);
    // Sent bytes that did not all reach the link carry an error mark.
    _rx_view->set_show_errors(true);
    _rx_stack->addWidget(_rx_view);
    _terminal_view = new TerminalView;
    _rx_stack->addWidget(_terminal_view);
    _rx_stack->setCurrentIndex(0);
    _v_splitter->addWidget(_rx_stack);

    _tx_input_container = new QWidget;
    auto *tx_input_layout = new QVBoxLayout(_tx_input_container);
    tx_input_layout->setContentsMargins(0, 0, 0, 0);
    tx_input_layout->setSpacing(2);
    _input_area = new InputArea;
    _tx_view = new DataView;
    _tx_view->set_buffer(&_tx_buffer);
    _tx_view->set_show_errors(true);
    _input_area->insert_middle_widget(_tx_view);
    tx_input_layout->addWidget(_input_area);
    _v_splitter->addWidget(_tx_input_container);

    _v_splitter->setStretchFactor(0, 7);
    _v_splitter->setStretchFactor(1, 3);
    _v_splitter->setSizes({RX_PANE_HEIGHT, TX_PANE_HEIGHT});

    right_layout->addWidget(_v_splitter);
    _h_splitter->addWidget(right_container);
    _h_splitter->setStretchFactor(0, 1);
    _h_splitter->setStretchFactor(1, 4);
    root_layout->addWidget(_h_splitter, 1);
}

void MainWindow::_build_status_bar()
{
    _status_bar = new StatusBar;
    setStatusBar(_status_bar);
}

// The one table of widget connections. All are direct calls on the interface
// thread; the links', the worker's, the relay server's and the autosend
// dialog's signals are connected where those objects are made.
void MainWindow::_wire_signals()
{
    ConnectionBar *bar = _connection_bar;
    OutputToolbar *tb = _output_toolbar;
    InputArea *in = _input_area;

    connect(bar, &ConnectionBar::connect_requested, this, &MainWindow::_on_connect_requested);
    connect(bar, &ConnectionBar::disconnect_requested, this,
            &MainWindow::_on_disconnect_requested);

    connect(tb, &OutputToolbar::format_changed, _rx_view, &DataView::set_formats);
    connect(tb, &OutputToolbar::newline_at_changed, this, &MainWindow::_on_newline_at_changed);
    // The received view first, then the transmitted one.
    connect(tb, &OutputToolbar::autoscroll_changed, _rx_view, &DataView::set_autoscroll);
    connect(tb, &OutputToolbar::autoscroll_changed, _tx_view, &DataView::set_autoscroll);
    connect(_rx_view, &DataView::autoscroll_state_changed, this,
            &MainWindow::_on_view_autoscroll_changed);
    connect(_tx_view, &DataView::autoscroll_state_changed, this,
            &MainWindow::_on_view_autoscroll_changed);
    connect(tb, &OutputToolbar::clear_received, this, &MainWindow::_on_clear_received);
    connect(tb, &OutputToolbar::save_output_requested, this, &MainWindow::_save_output);
    connect(tb, &OutputToolbar::rx_count_reset, this, &MainWindow::_on_rx_count_reset);
    connect(tb, &OutputToolbar::tx_count_reset, this, &MainWindow::_on_tx_count_reset);
    connect(tb, &OutputToolbar::newline_interval_changed, _rx_view,
            &DataView::set_newline_interval);
    connect(tb, &OutputToolbar::newline_pause_changed, this,
            &MainWindow::_on_newline_pause_changed);
    connect(tb, &OutputToolbar::show_newline_chars_changed, _rx_view,
            &DataView::set_show_newline_chars);
    connect(tb, &OutputToolbar::newline_before_char_changed, _rx_view,
            &DataView::set_newline_before_char);
    connect(tb, &OutputToolbar::show_timestamp_changed, _rx_view, &DataView::set_show_timestamp);
    connect(tb, &OutputToolbar::terminal_mode_changed, this,
            &MainWindow::_on_terminal_mode_changed);

    connect(bar, &ConnectionBar::server_toggled, this, &MainWindow::_on_server_toggled);

    connect(_terminal_view, &TerminalView::input_data, this, &MainWindow::_on_terminal_input);
    connect(_terminal_view, &TerminalView::size_changed, this,
            &MainWindow::_on_terminal_size_changed);

    // What the user typed, unlike a repeated send: its echo is shown soon.
    connect(in, &InputArea::send_data, this, [this](const QByteArray &data) {
        _expect_echo();
        _on_send_data(data);
    });
    connect(in, &InputArea::send_cmd, this, &MainWindow::_execute_cmd);
    connect(in, &InputArea::dtr_changed, this, &MainWindow::_on_dtr_changed);
    connect(in, &InputArea::rts_changed, this, &MainWindow::_on_rts_changed);
    connect(in, &InputArea::clear_transmitted, this, &MainWindow::_on_clear_transmitted);
    connect(in, &InputArea::tx_format_changed, _tx_view, &DataView::set_formats);
    connect(in, &InputArea::tx_newline_changed, _rx_view, &DataView::set_tx_newline);
    connect(in, &InputArea::history_changed, this, &MainWindow::_on_history_changed);
    connect(in, &InputArea::send_file, this, &MainWindow::_send_file);
    connect(in, &InputArea::autosend_requested, this, &MainWindow::_on_autosend_requested);
    connect(in, &InputArea::input_error, this, &MainWindow::_on_input_error);
    connect(in, &InputArea::input_info, this, &MainWindow::_on_input_info);

    connect(_sequence_panel, &SequencePanel::send_sequence, this, &MainWindow::_on_send_sequence);
    connect(_sequence_panel, &SequencePanel::insert_to_input, this,
            &MainWindow::_on_insert_sequence_to_input);

    connect(_rx_view, &DataView::selection_changed, this, &MainWindow::_on_rx_selection_changed);
}

} // namespace korvane
