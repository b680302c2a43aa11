#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace korvane {

// An error whose text is shown to the user exactly as carried.
class MessageError : public std::exception {
public:
    explicit MessageError(QString message)
        : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// Bad input text: callers show the message unchanged and send nothing.
class ValueError : public MessageError {
public:
    using MessageError::MessageError;
};

// A read outside a buffer; the byte view tells it apart from ValueError.
class IndexError : public MessageError {
public:
    using MessageError::MessageError;
};

// A file that could not be written; the message names the path and carries
// the system's description. Writers raise it and leave the old file in place.
class FileError : public MessageError {
public:
    using MessageError::MessageError;
};

} // namespace korvane
