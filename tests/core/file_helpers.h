#pragma once

// Small file helpers shared by the file-format tests.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace korvane::test {

inline QByteArray read_bytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool write_bytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace korvane::test
