/*
 * Counts, selects and deletes old images and the patients left without any, on the connection that
 * ImageDatabase already holds open. Statements go through run(), which prepares, binds and
 * executes them and turns a failure into a number and a text; its callers read the rows or pass
 * the failure on. Deleting an image is left to StoredImages.
 */
#include "imagecleanup.h"
#include "imagedatabase.h"
#include "storedimages.h"
#include "platform/libstoreserver.h"
#include "platform/programfolder.h"
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

namespace ImageCleanUp {

namespace {

bool fail(Error *error, int number, const QString &text)
{
    if (error)
        *error = {number, text};
    return false;
}

bool failSql(Error *error, const QSqlError &e)
{
    return fail(error, SqlErrorNumber(e), SqlErrorText(e));
}

// Does not open the connection itself: a closed one is reported as a failure, so the caller opens
// it first. Values bind by position, so values[0] fills the first question mark.
std::optional<QSqlQuery> run(const CleanUpQuery &query, Error *error)
{
    ImageDatabase &db = ImageDatabase::instance();
    if (!db.isOpen()) {
        fail(error, 3704, QStringLiteral("The local database is not open"));
        return std::nullopt;
    }
    QSqlQuery q(db.connection());
    q.setForwardOnly(true);
    if (!q.prepare(query.statement)) {
        failSql(error, q.lastError());
        return std::nullopt;
    }
    for (int i = 0; i < query.values.size(); ++i)
        q.bindValue(i, query.values[i]);
    if (!q.exec()) {
        failSql(error, q.lastError());
        return std::nullopt;
    }
    return q;
}

} // namespace

std::optional<qint64> count(const CleanUpQuery &query, Error *error)
{
    auto q = run(query, error);
    if (!q)
        return std::nullopt;
    // next() gives false on an empty result and on a read error alike; only lastError tells them
    // apart.
    if (!q->next()) {
        if (q->lastError().isValid())
            failSql(error, q->lastError());
        else
            fail(error, -1, QStringLiteral("The count gave no row"));
        return std::nullopt;
    }
    return q->value(0).toLongLong();
}

std::optional<QStringList> instanceUids(const CleanUpQuery &query, Error *error)
{
    auto q = run(query, error);
    if (!q)
        return std::nullopt;
    QStringList uids;
    while (q->next())
        uids << q->value(QStringLiteral("InstanceUID")).toString();
    // The loop above ends the same way on a read error, so a partly read list is dropped rather
    // than returned as if complete.
    if (q->lastError().isValid()) {
        failSql(error, q->lastError());
        return std::nullopt;
    }
    return uids;
}

bool deleteImage(const QString &uid, const QString &storeDir, Error *error)
{
    StoredImages::Error e;
    const bool deleted = StoredImages::deleteImage(uid, storeDir, &e);
    if (!deleted)
        fail(error, e.number, e.text);
    return deleted;
}

bool deletePatientsWithoutImages(Error *error, int *deleted)
{
    if (deleted)
        *deleted = 0;
    // An image without a patient ID must not hide every patient from the NOT IN below.
    static const QString unused =
        QStringLiteral("PATID NOT IN (SELECT FKeyPatID1 FROM Images WHERE FKeyPatID1 IS NOT NULL)");
    auto ids = run({QStringLiteral("SELECT PATID FROM Patient WHERE ") + unused, {}}, error);
    if (!ids)
        return false;
    QStringList patientIds;
    while (ids->next())
        patientIds << ids->value(0).toString();
    if (ids->lastError().isValid())
        return failSql(error, ids->lastError());
    // All IDs are read and the select is finished before the first delete, so no open read runs
    // over rows being removed. With patients A, B and C and images of A only, the list is B, C and
    // *deleted ends at 2.
    ids->finish();
    for (const QString &id : patientIds) {
        // The condition again: a patient is deleted only while no image carries its ID.
        auto q = run({QStringLiteral("DELETE FROM Patient WHERE PATID = ? AND ") + unused, {id}}, error);
        if (!q)
            return false;
        if (deleted)
            *deleted += q->numRowsAffected();
    }
    return true;
}

} // namespace ImageCleanUp
