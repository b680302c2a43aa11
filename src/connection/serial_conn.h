#pragma once

#include "connection/base.h"
#include "connection/serial_port.h"

#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

namespace korvane {

// The serial-port link. connect_ (on the connect worker) opens the device
// itself, hands the descriptor to a SerialPort that applies the line
// settings, de-asserts DTR and RTS and starts a reader thread that delivers
// received chunks and the modem input lines ("CTS", "DSR", "RI", "DCD").
// Everything else runs on the interface thread. The six settings are stored
// unchecked and take effect at the next connect_.
class SerialConnection : public BaseConnection {
    Q_OBJECT

public:
    explicit SerialConnection(QObject *parent = nullptr);
    ~SerialConnection() override;

    void set_port(const QString &port) { _port = port; }
    void set_baudrate(int baudrate) { _baudrate = baudrate; }
    void set_databits(int databits) { _databits = databits; }     // 5..8, else 8
    void set_stopbits(const QString &stopbits) { _stopbits = stopbits; } // "1", "1.5", "2", else 1
    void set_parity(const QString &parity) { _parity = parity; }  // "None", "Odd", "Even", "Mark", "Space"
    void set_flow_control_cts(bool enabled) { _flow_control_cts = enabled; }

    bool connect_() override;
    void disconnect_() override;
    // Blocks until written or timed out; a partial write returns the count
    // that reached the port (with error_occurred).
    int send(const QByteArray &data) override;
    // One write of what the port takes now; a blocking send running on
    // another thread leaves it nothing (0, `writable` soon after).
    qint64 send_now(QByteArrayView data) override;
    // "Write timeout", as the blocking send reports it.
    void report_send_stall(qint64 sent, qint64 total) override;
    qint64 output_pending() const override;
    void set_dtr(bool state) override;
    void set_rts(bool state) override;
    void set_xonxoff(bool enabled) override;
    // "<port> b:<baud> d:<bits> s:<stop> p:<parity>", from the stored settings.
    QString connection_info() const override;

    static QStringList scan_ports();
    // Twice the time `size` bytes need on the line at 10 bits a byte, at least 1 s.
    static double write_timeout_for(qsizetype size, int baudrate);

protected:
    void on_link_lost() override;

private:
    std::shared_ptr<SerialPort> connect_posix() const;
    // Takes the port out of `_serial`, optionally makes sure closing it keeps
    // the line up (HUPCL off), and closes it.
    void close_port(bool restore_attributes);
    // Runs `action` on an open port; its failure goes to error_occurred.
    void on_open_port(const std::function<void(SerialPort &)> &action);

    std::atomic<std::shared_ptr<SerialPort>> _serial;
    QMutex _mutex; // held by send for the whole write
    QString _port;
    int _baudrate = 115200;
    int _databits = 8;
    QString _stopbits = QStringLiteral("1");
    QString _parity = QStringLiteral("None");
    bool _flow_control_cts = false;
};

} // namespace korvane
