#pragma once
#include <QString>
#include <QStringList>

namespace kvx {

// INI file with the semantics of the Windows profile functions: sections and
// keys compared without regard to case, values trimmed, Windows-1251 text,
// lines that are not touched kept as they stand (comments, unknown keys).
class IniFile {
public:
    IniFile() = default;
    explicit IniFile(const QString& path);

    // Reads the file; a missing file is an empty INI (returns false, no error text).
    bool load(const QString& path, QString* error = nullptr);
    bool save(QString* error = nullptr) const; // through a temporary file
    bool saveAs(const QString& path, QString* error = nullptr) const;

    QString path() const { return m_path; }
    bool contains(const QString& section, const QString& key) const;
    QString readString(const QString& section, const QString& key, const QString& def = QString()) const;
    int readInteger(const QString& section, const QString& key, int def) const;
    // "1"/"0" as the profile functions store them; "true"/"false" also read.
    bool readBool(const QString& section, const QString& key, bool def) const;
    QStringList sectionKeys(const QString& section) const;

    void writeString(const QString& section, const QString& key, const QString& value);
    void writeInteger(const QString& section, const QString& key, int value);
    void writeBool(const QString& section, const QString& key, bool value);

    QStringList lines() const { return m_lines; }

private:
    int findSection(const QString& section) const;   // index of the "[...]" line or -1
    int findKey(int sectionLine, const QString& key) const;
    QString m_path;
    QStringList m_lines;
};

} // namespace kvx
