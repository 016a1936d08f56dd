/*
 * Keeps settings as sections of keys and text values in memory and mirrors them in one text file.
 * Lookups and changes take the lock and call ensureLoaded, which rereads the file only when its
 * presence, size or time differs from what was last seen. A change edits the list in memory and
 * ends in changed, which rewrites the whole file at once or, inside a batch, leaves that to
 * endBatch. The lock must be recursive, because ensureLoaded and save call filePath, which takes
 * it again.
 */
#include "settingsstore.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

// File format, UTF-8, one line each:
//   [<application>|<section>]
//   <key>=<value>
// "|" cannot stand in a registry name part we use; the first "=" ends the key.

SettingsStore &SettingsStore::instance()
{
    static SettingsStore store;
    return store;
}

// XRAY_SETTINGS_DIR is the folder itself, while PaxScan is added below the other two bases. An
// empty variable counts as unset. The result is kept until reload, so a later change of the
// variables has no effect before that.
QString SettingsStore::filePath() const
{
    std::lock_guard lock(m_mutex);
    if (m_path.isEmpty()) {
        QString dir = qEnvironmentVariable("XRAY_SETTINGS_DIR");
        if (dir.isEmpty()) {
            QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
            if (base.isEmpty())
                base = QDir::homePath() + "/.config";
            dir = base + "/PaxScan";
        }
        m_path = QDir::cleanPath(dir) + "/settings.txt";
    }
    return m_path;
}

void SettingsStore::reload()
{
    std::lock_guard lock(m_mutex);
    m_loaded = false;
    m_path.clear();
    m_sections.clear();
}

void SettingsStore::ensureLoaded() const
{
    // Inside a batch the memory holds changes not yet written: it is not read anew.
    if (m_loaded && m_batchDepth > 0)
        return;
    const QFileInfo info(filePath());
    // A size of -1 records that the file was absent, so a missing file counts as unchanged for as
    // long as it stays missing.
    if (m_loaded && info.exists() == (m_size >= 0) && (!info.exists() || (info.lastModified() == m_stamp && info.size() == m_size)))
        return;
    m_sections.clear();
    m_loaded = true;
    m_size = info.exists() ? info.size() : -1;
    m_stamp = info.exists() ? info.lastModified() : QDateTime();
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    QTextStream in(&f);
    in.setEncoding(QStringConverter::Utf8);
    Section *current = nullptr;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.startsWith('[') && line.endsWith(']')) {
            const QString inner = line.mid(1, line.size() - 2);
            const int bar = inner.indexOf('|');
            const QString app = bar >= 0 ? inner.left(bar) : inner;
            const QString name = bar >= 0 ? inner.mid(bar + 1) : QString();
            current = findSection(app, name);
            // A repeated header, whatever its case, continues the earlier section, so each pair of
            // names stands only once in the list.
            if (!current) {
                m_sections.append({app, name, {}});
                // Appending may move the elements, so the pointer is taken from the list
                // afterwards.
                current = &m_sections.last();
            }
        } else if (current) {
            const int eq = line.indexOf('=');
            // Skips lines without "=" and lines with an empty key. For "a=b=c" eq is 1, which
            // gives key "a" and value "b=c".
            if (eq <= 0)
                continue;
            const QString key = line.left(eq);
            bool found = false;
            for (const Entry &e : current->entries)
                if (e.key.compare(key, Qt::CaseInsensitive) == 0) { found = true; break; }
            if (!found) // first one wins
                current->entries.append({key, line.mid(eq + 1)});
        }
    }
}

// The caller must hold the lock. The result points into m_sections and is good only until a
// section is added or removed.
SettingsStore::Section *SettingsStore::findSection(const QString &app, const QString &section) const
{
    for (Section &s : m_sections)
        if (s.app.compare(app, Qt::CaseInsensitive) == 0 && s.name.compare(section, Qt::CaseInsensitive) == 0)
            return &s;
    return nullptr;
}

bool SettingsStore::save() const
{
    const QString path = filePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path); // temporary file in the same folder, renamed into place
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QTextStream out(&f);
    out.setEncoding(QStringConverter::Utf8);
    for (const Section &s : m_sections) {
        out << '[' << s.app << '|' << s.name << "]\n";
        for (const Entry &e : s.entries)
            out << e.key << '=' << e.value << '\n';
    }
    // The stream buffers its text; without the flush, commit could put a file in place that lacks
    // the end.
    out.flush();
    if (!f.commit())
        return false;
    ++m_writes;
    const QFileInfo info(path);
    // Noting the size and time of our own write keeps the next ensureLoaded from reading the file
    // back.
    m_size = info.size();
    m_stamp = info.lastModified();
    return true;
}

QString SettingsStore::get(const QString &app, const QString &section, const QString &key, const QString &def) const
{
    std::lock_guard lock(m_mutex);
    ensureLoaded();
    if (const Section *s = findSection(app, section))
        for (const Entry &e : s->entries)
            if (e.key.compare(key, Qt::CaseInsensitive) == 0)
                return e.value;
    return def;
}

bool SettingsStore::contains(const QString &app, const QString &section, const QString &key) const
{
    std::lock_guard lock(m_mutex);
    ensureLoaded();
    if (const Section *s = findSection(app, section))
        for (const Entry &e : s->entries)
            if (e.key.compare(key, Qt::CaseInsensitive) == 0)
                return true;
    return false;
}

bool SettingsStore::set(const QString &app, const QString &section, const QString &key, const QString &value)
{
    // Reading splits a line at the first "=" and a header at the first "|", so such names would
    // come back cut differently.
    if (key.isEmpty() || key.contains('=') || app.contains('|'))
        return false;
    QString v = value;
    // A line break would end the entry in the file. Each character becomes one blank, so "\r\n"
    // leaves two.
    v.replace('\r', ' ').replace('\n', ' ');
    std::lock_guard lock(m_mutex);
    ensureLoaded();
    Section *s = findSection(app, section);
    if (!s) {
        m_sections.append({app, section, {}});
        s = &m_sections.last();
    }
    // The match ignores case, so the names take the spelling of this call, as the key does below.
    s->app = app;
    s->name = section;
    bool found = false;
    for (Entry &e : s->entries)
        if (e.key.compare(key, Qt::CaseInsensitive) == 0) {
            e.key = key;
            e.value = v;
            found = true;
            break;
        }
    if (!found)
        s->entries.append({key, v});
    return changed();
}

// Inside a batch true means only that the change is held in memory; whether it reached the file is
// known from endBatch.
bool SettingsStore::changed()
{
    if (m_batchDepth > 0) {
        m_batchDirty = true;
        return true;
    }
    return save();
}

// Loads before raising the depth, since ensureLoaded stops checking the file once a batch is open.
// The depth belongs to the one shared store, so changes from other threads join the open batch
// too.
void SettingsStore::beginBatch()
{
    std::lock_guard lock(m_mutex);
    ensureLoaded();
    ++m_batchDepth;
}

bool SettingsStore::endBatch()
{
    std::lock_guard lock(m_mutex);
    // The order of the tests matters: an unmatched call returns before the depth could fall below
    // 0. With two batches open, the inner end lowers 2 to 1 and returns; the outer one reaches 0
    // and saves if anything changed.
    if (m_batchDepth == 0 || --m_batchDepth > 0 || !m_batchDirty)
        return true;
    m_batchDirty = false;
    return save();
}

qint64 SettingsStore::writeCount() const
{
    std::lock_guard lock(m_mutex);
    return m_writes;
}

// A missing key gives false and writes nothing. Removing the last key leaves the empty section,
// which sections still lists.
bool SettingsStore::deleteKey(const QString &app, const QString &section, const QString &key)
{
    std::lock_guard lock(m_mutex);
    ensureLoaded();
    Section *s = findSection(app, section);
    if (!s)
        return false;
    for (int i = 0; i < s->entries.size(); ++i)
        if (s->entries[i].key.compare(key, Qt::CaseInsensitive) == 0) {
            s->entries.removeAt(i);
            return changed();
        }
    return false;
}

bool SettingsStore::deleteSection(const QString &app, const QString &section)
{
    std::lock_guard lock(m_mutex);
    ensureLoaded();
    // Stopping at the first match is enough, since loading and set never add a second section of
    // the same names.
    for (int i = 0; i < m_sections.size(); ++i)
        if (m_sections[i].app.compare(app, Qt::CaseInsensitive) == 0 &&
            m_sections[i].name.compare(section, Qt::CaseInsensitive) == 0) {
            m_sections.removeAt(i);
            return changed();
        }
    return false;
}

QStringList SettingsStore::sections(const QString &app) const
{
    std::lock_guard lock(m_mutex);
    ensureLoaded();
    QStringList out;
    for (const Section &s : m_sections)
        if (s.app.compare(app, Qt::CaseInsensitive) == 0)
            out << s.name;
    return out;
}

QStringList SettingsStore::keys(const QString &app, const QString &section) const
{
    std::lock_guard lock(m_mutex);
    ensureLoaded();
    QStringList out;
    if (const Section *s = findSection(app, section))
        for (const Entry &e : s->entries)
            out << e.key;
    return out;
}
