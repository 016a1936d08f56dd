/*
 * Checks how typed dates are read, shown and stored under a German and an American locale. Tables
 * of texts go through one helper that parses each against a fixed current day, and the last test
 * covers the conversions between typed, displayed and stored text. The locale decides the order of
 * day and month as well as the month names.
 */
#include "core/datetext.h"
#include <gtest/gtest.h>

namespace {

struct DateCase
{
    const char *text;
    QDate expected; // invalid: does not read as a date
};

// The fixed day, 15 June 2024, keeps the two-digit years independent of when the test runs. A date
// that should parse but does not ends the table there, through ASSERT; other mismatches let it go
// on.
void checkTable(const QLocale &locale, std::initializer_list<DateCase> cases)
{
    const QDate today(2024, 6, 15);
    for (const DateCase &c : cases) {
        const auto d = DateText::parse(QString::fromUtf8(c.text), locale, today);
        if (c.expected.isValid()) {
            ASSERT_TRUE(d.has_value()) << c.text;
            EXPECT_EQ(*d, c.expected) << c.text;
        } else {
            // The message is built only when the check fails, so d holds a value whenever it is
            // dereferenced here.
            EXPECT_FALSE(d.has_value()) << c.text << " read as " << d->toString(Qt::ISODate).toStdString();
        }
    }
}

} // namespace

// Day comes first unless the text starts with a four-digit year. On the fixed day 05.03.24 is
// already past and gives 2024, while 05.03.25 would lie ahead and goes back to 1925. Days that do
// not exist are refused, not rolled over: 1900 was no leap year, so 29.02.1900 fails.
TEST(DateText, ParseGerman)
{
    const QLocale de(QLocale::German, QLocale::Germany);
    checkTable(de, {
        {"05.03.1990", QDate(1990, 3, 5)},
        {"5.3.1990", QDate(1990, 3, 5)},
        {"05.03.90", QDate(1990, 3, 5)},
        {"5/3/1990", QDate(1990, 3, 5)},
        {"5-3-90", QDate(1990, 3, 5)},
        {" 5. 3. 1990 ", QDate(1990, 3, 5)},
        {"1990-03-05", QDate(1990, 3, 5)},
        {"1990/3/5", QDate(1990, 3, 5)},
        {"19900305", QDate(1990, 3, 5)},
        {"5. März 1990", QDate(1990, 3, 5)},
        {"Montag, 5. März 1990", QDate(1990, 3, 5)},
        {"05.03.24", QDate(2024, 3, 5)},   // two digits: not in the future
        {"05.03.25", QDate(1925, 3, 5)},
        {"01.01.00", QDate(2000, 1, 1)},
        {"29.02.2000", QDate(2000, 2, 29)},
        {"29.02.1900", QDate()},
        {"31.04.1990", QDate()},
        {"13.13.1990", QDate()},
        {"5.3", QDate()},
        {"5.3.190", QDate()},
        {"abc", QDate()},
        {"", QDate()},
        {"   ", QDate()},
    });
}

// Month comes first whatever the separator, so 3.5.1990 is 5 March. 13/5/1990 is refused and not
// retried as day first, and a German month name is not understood.
TEST(DateText, ParseAmerican)
{
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    checkTable(us, {
        {"3/5/1990", QDate(1990, 3, 5)},
        {"03/05/1990", QDate(1990, 3, 5)},
        {"3/5/90", QDate(1990, 3, 5)},
        {"3-5-1990", QDate(1990, 3, 5)},
        {"3.5.1990", QDate(1990, 3, 5)},
        {"1990-03-05", QDate(1990, 3, 5)},
        {"March 5, 1990", QDate(1990, 3, 5)},
        {"Monday, March 5, 1990", QDate(1990, 3, 5)},
        {"Mar 5, 1990", QDate(1990, 3, 5)},
        {"12/31/99", QDate(1999, 12, 31)},
        {"13/5/1990", QDate()},
        {"5. März 1990", QDate()},
    });
}

TEST(DateText, ShowsTheShortFormWithFourDigitYears)
{
    const QLocale de(QLocale::German, QLocale::Germany);
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(DateText::toShortDate(QDate(1990, 3, 5), de), "05.03.1990");
    EXPECT_EQ(DateText::toShortDate(QDate(1990, 3, 5), us), "3/5/1990");
    EXPECT_EQ(DateText::toShortDate(QDate(2003, 12, 24), us), "12/24/2003");

    // Leaving the birth-date field: dates in the short form, anything else emptied.
    EXPECT_EQ(DateText::normalise("5.3.90", de), "05.03.1990");
    EXPECT_EQ(DateText::normalise("1990-03-05", us), "3/5/1990");
    // Unreadable text is dropped here, whereas toStored below keeps it.
    EXPECT_EQ(DateText::normalise("someday", de), "");
    EXPECT_EQ(DateText::normalise("", de), "");
    // Read back in the same locale, the short form is the same date.
    EXPECT_EQ(DateText::parse(DateText::toShortDate(QDate(1990, 3, 5), us), us), QDate(1990, 3, 5));

    // Stored as ISO; an empty text stays empty, other text passes unchanged.
    EXPECT_EQ(DateText::toStored("05.03.1990", de), "1990-03-05");
    EXPECT_EQ(DateText::toStored("", de), "");
    EXPECT_EQ(DateText::toStored("unknown", de), "unknown");
    // The way back from toStored: one ISO text is shown in the form of each locale, and text that
    // is no date comes through unchanged in both directions.
    EXPECT_EQ(DateText::toDisplay("1990-03-05", de), "05.03.1990");
    EXPECT_EQ(DateText::toDisplay("1990-03-05", us), "3/5/1990");
    EXPECT_EQ(DateText::toDisplay("unknown", us), "unknown");
}
