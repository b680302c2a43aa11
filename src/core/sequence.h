#pragma once

// Named sequences to send, kept in sequence files in the older program's
// layout. The sequence panel loads a file, edits its items and saves it back.

#include <QList>
#include <QString>

#include <optional>

namespace korvane {

struct SequenceItem {
    QString name;
    QString description; // free text, may span lines
    QString sequence;    // mixed-format input text, stored verbatim

    bool operator==(const SequenceItem &) const = default;
};

// The sequences of one file, in file order. Names need not be unique.
class SequenceFile {
public:
    // Appends an item; note the sequence comes before the description.
    SequenceItem &add(const QString &name, const QString &sequence,
                      const QString &description = {});
    // The first item named exactly `name`, or null; valid until items change.
    SequenceItem *find(const QString &name);
    const SequenceItem *find(const QString &name) const;
    // Removes the first item named exactly `name`; false when there is none.
    bool remove(const QString &name);

    QList<SequenceItem> items;
};

// Reads a sequence file as UTF-8, else Windows-1252, else Latin-1. Never
// fails: whatever cannot be read gives an empty SequenceFile.
SequenceFile load_sequences(const QString &path);

// The same reading, telling apart a file that is there but unusable: nothing
// when something exists at `path` that cannot be read, or that is no
// well-formed XML in any of the three encodings. A missing path gives an
// empty SequenceFile, as from load_sequences.
std::optional<SequenceFile> read_sequences(const QString &path);

// Writes `seq_file` to `path`, creating missing parent folders; the earlier
// file stays whole when writing fails. Throws ValueError naming the item and
// field when a text holds a character the file cannot carry (before touching
// the disk) and FileError when the file system refuses.
void save_sequences(const SequenceFile &seq_file, const QString &path);

} // namespace korvane
