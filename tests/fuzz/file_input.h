#pragma once

// Fuzz inputs for readers that take a path: the bytes go to one temporary
// file per process, rewritten for every input.
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace fuzz {

inline const QTemporaryDir &scratch_dir()
{
    static QTemporaryDir dir;
    if (!dir.isValid())
        std::abort();
    return dir;
}

inline QString scratch_path(const char *name)
{
    return scratch_dir().filePath(QString::fromLatin1(name));
}

inline QString write_input(const uint8_t *data, size_t size, const char *name = "input")
{
    const QString path = scratch_path(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(reinterpret_cast<const char *>(data), qint64(size));
    return path;
}

} // namespace fuzz
