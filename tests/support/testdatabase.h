#pragma once
#include "database/imagedatabase.h"
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <gtest/gtest.h>

// Runs a statement on the image database's connection and returns the first column of every row.
inline QStringList QueryColumn(const QString &statement, const QVariantList &values = {})
{
    EXPECT_TRUE(ImageDatabase::instance().open());
    QSqlQuery q(ImageDatabase::instance().connection());
    EXPECT_TRUE(q.prepare(statement));
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values[i]);
    EXPECT_TRUE(q.exec()) << statement.toStdString();
    QStringList out;
    while (q.next())
        out << q.value(0).toString();
    return out;
}
