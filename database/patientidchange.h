#pragma once
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// A change of a patient ID reaches the stored image files, not only the rows: every file of the
// patient gets the new Patient ID (0010,0020), each one replaced in one rename, and the rows
// change only once all files are rewritten. Until Commit() every replaced file can be put back.
class PatientIdRewrite
{
public:
    PatientIdRewrite() = default;
    ~PatientIdRewrite();   // an open rewrite that was neither committed nor rolled back is rolled back
    PatientIdRewrite(const PatientIdRewrite &) = delete;
    PatientIdRewrite &operator=(const PatientIdRewrite &) = delete;

    // The stored files of the images filed under patientId: the image store's <uid>.dcm of each
    // Images row, and a working copy of the same name in "Export" where one lies there. archived
    // receives the number of those images already sent. False when the rows cannot be read.
    static bool FilesOf(QSqlDatabase db, const QString &patientId, QStringList *files, int *archived,
                        QString *error);

    // Rewrites the Patient ID of each file to newId. On the first file that cannot be read or
    // written, every file changed so far is put back and the result is false (failedFile and
    // error say which and why).
    bool Apply(const QStringList &files, const QString &newId, QString *failedFile, QString *error);
    // Puts back every file Apply replaced; false (logged) when one could not be put back, whose
    // old content then stays beside it under its hidden backup name.
    bool Rollback();
    // Keeps the new files and drops what was kept for putting them back.
    void Commit();

    int rewrittenCount() const { return int(m_done.size()); }

    // Start-up, after a crash in the middle of a change: the kept old files (".<name>.idchange")
    // in each folder are settled by the rows. A change whose rows were not committed is undone
    // (the old file goes back over the rewritten one, or into place when that is gone); one whose
    // rows were committed only loses its old files. Returns the number of files put back.
    static int RecoverLeftovers(QSqlDatabase db, const QStringList &folders);

    // The images held in memory (the viewer's) take the new ID as well, so that saving their
    // display state later writes the new ID; filled by the viewer.
    static std::function<void(const QStringList &uids, const QString &newId)> &ImagesInMemoryHook();

private:
    struct Done
    {
        QString path;
        QString backup;
    };
    std::vector<Done> m_done;
};
