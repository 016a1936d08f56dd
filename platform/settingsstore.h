#pragma once
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <mutex>

// Per-user settings store in the registry's model: application, section, key -> text value.
// Names compare without regard to case and are kept in the spelling last written.
// Backed by the file "settings.txt" in $XDG_CONFIG_HOME/PaxScan/ (or XRAY_SETTINGS_DIR when set).
// A sub-key such as "PaxScan\Printers\<name>" is written as application "PaxScan\Printers",
// section "<name>", and is a section of its own that deleteSection removes whole.
class SettingsStore
{
public:
    static SettingsStore &instance();

    // The stored text, or def when the key is missing.
    QString get(const QString &app, const QString &section, const QString &key, const QString &def = QString()) const;
    bool contains(const QString &app, const QString &section, const QString &key) const;
    // Writes the value (line breaks become blanks: values are plain one-line text). False when the file fails.
    bool set(const QString &app, const QString &section, const QString &key, const QString &value);
    bool deleteKey(const QString &app, const QString &section, const QString &key);
    // Removes the section with all its keys; false when it did not exist or the file fails.
    bool deleteSection(const QString &app, const QString &section);
    QStringList sections(const QString &app) const;
    QStringList keys(const QString &app, const QString &section) const;

    // Path of the backing file.
    QString filePath() const;

    // While a batch is open, changes are kept in memory and written together, in one replacement
    // of the file, when the outermost batch closes: a crash leaves the old set or the new one,
    // never a mixture. Batches nest. endBatch() is false when that write failed.
    void beginBatch();
    bool endBatch();
    class Batch
    {
    public:
        Batch() { SettingsStore::instance().beginBatch(); }
        ~Batch() { SettingsStore::instance().endBatch(); }
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;
    };
    // How many times the file has been written (replaced) in this run.
    qint64 writeCount() const;
    // Forgets what is cached and finds the file anew (tests change XRAY_SETTINGS_DIR).
    void reload();

private:
    SettingsStore() = default;
    struct Entry { QString key, value; };
    struct Section { QString app, name; QList<Entry> entries; };
    void ensureLoaded() const;
    bool save() const;
    // save() now, or when the outermost batch closes.
    bool changed();
    Section *findSection(const QString &app, const QString &section) const;

    mutable std::recursive_mutex m_mutex;
    mutable bool m_loaded = false;
    mutable QString m_path;
    mutable QDateTime m_stamp;
    mutable qint64 m_size = -1;
    mutable QList<Section> m_sections;
    int m_batchDepth = 0;
    bool m_batchDirty = false;
    mutable qint64 m_writes = 0;
};

// The shapes the program's code uses.
inline QString GetSetting(const QString &app, const QString &section, const QString &key, const QString &def = QString())
{
    return SettingsStore::instance().get(app, section, key, def);
}
inline bool SaveSetting(const QString &app, const QString &section, const QString &key, const QString &value)
{
    return SettingsStore::instance().set(app, section, key, value);
}
