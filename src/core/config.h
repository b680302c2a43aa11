#pragma once

// The settings kept from one run to the next, and the configuration file that
// holds them in the older program's layout. The main window owns one record:
// it loads it at start and on "Load Config...", hands it to the widgets'
// set_from_config, gathers their values back and saves it on "Save Config...".

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace korvane {

// Display format name ("ASCII", "HEX", "DEC", "BIN") to shown or not. A
// missing key is not the same as false: the writer counts a missing "ASCII"
// as shown.
using FormatMap = QMap<QString, bool>;

// A plain record: every field always present, any value accepted; ranges and
// names are the business of the widgets that take them. No password is kept.
struct ZiltaConfig {
    QString connection_type = QStringLiteral("Serial");
    QString port;
    qint64 baudrate = 9600;
    QList<qint64> baudrate_list = {300,   600,   1200,  2400,   4800,   9600,   14400, 19200,
                                   28800, 38400, 56000, 57600, 115200, 128000, 256000};
    QString stopbits = QStringLiteral("1");
    qint64 databits = 8;
    QString parity = QStringLiteral("None");
    bool dtr = false;
    bool rts = false;
    bool flow_control_cts = false;
    bool auto_connect = false;
    bool server_enabled = false;
    QString tcp_host = QStringLiteral("127.0.0.1");
    qint64 tcp_port = 10001;
    QString udp_host = QStringLiteral("127.0.0.1");
    qint64 udp_port = 10001;
    QString ws_host = QStringLiteral("127.0.0.1");
    qint64 ws_port = 80;
    QString ws_path = QStringLiteral("/");
    QString wss_host = QStringLiteral("127.0.0.1");
    qint64 wss_port = 443;
    QString wss_path = QStringLiteral("/");
    bool wss_allow_self_signed = false;
    QString ssh_host = QStringLiteral("192.168.1.1");
    qint64 ssh_port = 22;
    QString ssh_user;
    QString client_host = QStringLiteral("127.0.0.1");
    qint64 client_port = 55123;
    bool autosave = false;
    bool always_on_top = false;
    bool tooltip_active = true;
    qint64 tooltip_delay = 100;
    qint64 window_x = 100;
    qint64 window_y = 100;
    qint64 window_width = 1200;
    qint64 window_height = 600;
    bool window_maximized = false;
    QList<qint64> v_splitter_sizes = {314, 69};
    QList<qint64> h_splitter_sizes;
    QStringList sequence_files;
    qint64 user_char_counter = 0;
    bool newline_at_enabled = true;
    QString newline_at_selection = QStringLiteral("LF");
    QString newline_at_custom;
    bool newline_before_char = false;
    bool clear_at_byte_enabled = false;
    qint64 clear_at_byte_value = 0;
    QString send_on_enter = QStringLiteral("None");
    QString protocol_selection = QStringLiteral("None");
    QString protocol_address = QStringLiteral("0001");
    qint64 buffer_size_kb = 10240;
    qint64 newline_interval = 0;
    FormatMap transmit_format = default_format_map();
    FormatMap receive_format = default_format_map();
    bool ruler_enabled = false;
    qint64 ruler_start = 1;
    bool disconnect_on_focus_loss = false;
    bool autoscroll = true;
    qint64 bitmask = 0;
    bool show_receive_errors = false;
    qint64 font_size_tx = 9;
    qint64 font_size_rx = 9;
    qint64 newline_by_pause = 0;
    bool show_newline_chars = false;
    bool combined_view = true;
    QString save_format = QStringLiteral("Raw");
    QString save_separator;
    bool save_separator_is_mfs = false;
    bool save_timestamps = false;
    QString input_format = QStringLiteral("ASC");
    QString autosend_location_dir;
    QString autosend_location_file;
    QString save_output_location_dir;
    qint64 autosend_delay = 0;
    qint64 autosend_repetitions = 0;
    QString sequence_working_dir;

    bool operator==(const ZiltaConfig &) const = default;

    static FormatMap default_format_map() {
        return {{QStringLiteral("ASCII"), true},
                {QStringLiteral("HEX"), false},
                {QStringLiteral("DEC"), false},
                {QStringLiteral("BIN"), false}};
    }
};

// Reads the file at `path`. Never fails: a missing, unreadable or malformed
// file gives the defaults, and each unreadable value leaves its field at the
// default.
ZiltaConfig load_config(const QString &path);
// As load_config, for a file the user names: throws ValueError with the
// reason when it cannot be read, is not well-formed XML or its root element
// is not a configuration's. Inside such a file reading stays lenient.
ZiltaConfig load_config_checked(const QString &path);

// Writes `config` to `path`, creating missing parent folders; the earlier file
// stays whole when writing fails. Throws ValueError naming the field when a
// text holds a character the file cannot carry (before touching the disk) and
// FileError when the file system refuses.
void save_config(const ZiltaConfig &config, const QString &path);

} // namespace korvane
