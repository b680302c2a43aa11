#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace korvane {

// Bad input text: carries the complete user-facing message, which callers
// show unchanged (and then send nothing).
class ValueError : public std::exception {
public:
    explicit ValueError(QString message)
        : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A read outside a buffer; the byte view tells it apart from ValueError.
class IndexError : public std::exception {
public:
    explicit IndexError(QString message)
        : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

} // namespace korvane
