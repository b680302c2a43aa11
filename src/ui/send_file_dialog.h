#pragma once

// "Send File": collects one file and two options for sending it whole (raw
// bytes or text, XON/XOFF while sending). It sends nothing; its owner runs it
// modally and reads the getters afterwards. Interface thread only.

#include <QDialog>
#include <QString>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace korvane {

class SendFileDialog : public QDialog {
    Q_OBJECT

public:
    explicit SendFileDialog(QWidget *parent = nullptr);

    QString file_path() const; // as the chooser gave it, untrimmed
    bool binary() const;
    bool xonxoff() const;

private:
    void _setup_ui();
    void _connect_signals();
    void _on_browse();
    void _update_send_enabled();

    QLineEdit *_path_edit = nullptr;
    QPushButton *_btn_browse = nullptr;
    QCheckBox *_cb_binary = nullptr;
    QCheckBox *_cb_xonxoff = nullptr;
    QPushButton *_btn_send = nullptr;
    QPushButton *_btn_cancel = nullptr;
};

} // namespace korvane
