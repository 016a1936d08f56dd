// makedb OUT.db SCRIPT.sql [TABLE=FILE.tsv ...]
// Builds an SQLite database from a schema script. Each TABLE=FILE.tsv argument fills TABLE from a
// UTF-8 tab-separated file whose first line names the columns; "\t" and "\n" inside a value are
// written as the two characters "\t" and "\n" in the file. Rows are inserted with bound values.
#include <QCoreApplication>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTextStream>
#include <cstdio>

// Prints the message and returns the exit code 1, so main can leave with "return fail(...)".
static int fail(const QString &what)
{
    std::fprintf(stderr, "makedb: %s\n", qPrintable(what));
    return 1;
}

static QString unescape(QString v)
{
    // Runs on a single value after its line was split at the tabs, so an escaped tab does not act
    // as a column separator: the four characters a\tb become a, a tab and b.
    v.replace(QLatin1String("\\t"), QLatin1String("\t"));
    v.replace(QLatin1String("\\n"), QLatin1String("\n"));
    return v;
}

int main(int argc, char **argv)
{
    // Qt loads its SQL drivers as plugins, which needs an application object before the database
    // is opened.
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return fail("usage: makedb OUT.db SCRIPT.sql [TABLE=FILE.tsv ...]");
    const QString out = args[1];
    // The database is built under this name and moved to OUT.db at the end, so a failing statement
    // or row leaves an existing OUT.db as it was. A .part file left by a failed run must go first,
    // or the script would run against its tables.
    const QString tmp = out + ".part";
    QFile::remove(tmp);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "makedb");
        db.setDatabaseName(tmp);
        if (!db.open())
            return fail("cannot create " + tmp + ": " + db.lastError().text());
        QFile script(args[2]);
        if (!script.open(QIODevice::ReadOnly))
            return fail("cannot read " + args[2]);
        // Statements end with ";" at the end of a line; "--" lines are comments.
        QString statement;
        QTextStream in(&script);
        while (!in.atEnd()) {
            const QString line = in.readLine();
            if (line.trimmed().startsWith("--"))
                continue;
            statement += line + "\n";
            if (line.trimmed().endsWith(';')) {
                QSqlQuery q(db);
                if (!q.exec(statement))
                    return fail("statement failed: " + q.lastError().text() + "\n" + statement);
                statement.clear();
            }
        }
        for (int i = 3; i < args.size(); ++i) {
            const int eq = args[i].indexOf('=');
            // Refuses a missing "=" (-1) as well as an empty table name (0). The first "="
            // separates, so T=a=b.tsv fills T from a=b.tsv.
            if (eq <= 0)
                return fail("bad table argument " + args[i]);
            const QString table = args[i].left(eq);
            QFile tsv(args[i].mid(eq + 1));
            if (!tsv.open(QIODevice::ReadOnly))
                return fail("cannot read " + tsv.fileName());
            QTextStream ts(&tsv);
            ts.setEncoding(QStringConverter::Utf8);
            const QStringList columns = ts.readLine().split('\t');
            QStringList marks;
            for (int c = 0; c < columns.size(); ++c)
                marks << "?";
            // One transaction per file spares SQLite a commit for each row.
            db.transaction();
            QSqlQuery q(db);
            q.prepare("INSERT INTO " + table + " (" + columns.join(',') + ") VALUES (" + marks.join(',') + ")");
            int lineNo = 1;
            while (!ts.atEnd()) {
                const QString line = ts.readLine();
                ++lineNo;
                if (line.isEmpty())
                    continue;
                const QStringList values = line.split('\t');
                if (values.size() != columns.size())
                    return fail(QString("%1:%2: %3 values for %4 columns").arg(tsv.fileName()).arg(lineNo)
                                    .arg(values.size()).arg(columns.size()));
                for (int c = 0; c < values.size(); ++c)
                    q.bindValue(c, unescape(values[c]));
                if (!q.exec())
                    return fail(QString("%1:%2: %3").arg(tsv.fileName()).arg(lineNo).arg(q.lastError().text()));
            }
            db.commit();
        }
        db.close();
    }
    // The block above ends the life of db and its queries first; Qt requires that no such object
    // still uses a connection when it is removed.
    QSqlDatabase::removeDatabase("makedb");
    // QFile::rename does not replace an existing file, so the old database has to be removed
    // before the move.
    QFile::remove(out);
    if (!QFile::rename(tmp, out))
        return fail("cannot move " + tmp + " to " + out);
    return 0;
}
