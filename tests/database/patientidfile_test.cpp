/*
 * Pins down how a patient number is kept as text: format turns a 32-bit number into bytes, parse
 * finds the last number in bytes, and the file functions create, read and replace it on disk.
 */
#include "database/patientidfile.h"
#include "tests/support/testenv.h"
#include <QFile>
#include <gtest/gtest.h>

TEST(PatientIdFile, FormatTable)
{
    // A number that is not negative gets a blank where the minus sign would stand. The lowest
    // value is written as a subtraction because 2147483648 does not fit a 32-bit int before the
    // minus applies.
    const std::pair<qint32, QByteArray> cases[] = {
        {110, " 110 \r\n"},
        {0, " 0 \r\n"},
        {-5, "-5 \r\n"},
        {32768, " 32768 \r\n"},
        {2147483647, " 2147483647 \r\n"},
        {-2147483647 - 1, "-2147483648 \r\n"},
    };
    for (const auto &[number, bytes] : cases)
        EXPECT_EQ(PatientIdFile::format(number), bytes) << number;
}

TEST(PatientIdFile, ParseTable)
{
    const std::pair<QByteArray, std::optional<qint32>> cases[] = {
        {" 110 \r\n", 110},
        {"110", 110},
        {" 110 \n", 110},
        {"-5 \r\n", -5},
        {" 110 \r\n 111 \r\n", 111},      // the last number counts
        {"7 8 9", 9},
        {"\t12\t", 12},
        {"12,13", 13},
        {"", std::nullopt},
        {" \r\n", std::nullopt},
        {"abc", std::nullopt},
        {" 110 abc ", 110},               // what is no number is passed over
        {"99999999999", std::nullopt},     // beyond 32 bits
        {"1.5", std::nullopt},
    };
    for (const auto &[bytes, number] : cases)
        EXPECT_EQ(PatientIdFile::parse(bytes), number) << bytes.toStdString();
}

TEST(PatientIdFile, CreatedOnceWithTheFirstNumberAndRewrittenWhole)
{
    TempProgramFolder folder(false);
    EXPECT_FALSE(PatientIdFile::exists());
    EXPECT_EQ(PatientIdFile::read(), std::nullopt);
    ASSERT_TRUE(PatientIdFile::CreateIfMissing());
    QFile f(folder.file("PatID.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray(" 110 \r\n"));
    // The same QFile is opened again below, which fails while it is still open.
    f.close();
    ASSERT_TRUE(PatientIdFile::write(111));
    ASSERT_TRUE(PatientIdFile::CreateIfMissing()); // an existing file stays
    EXPECT_EQ(PatientIdFile::read(), 111);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray(" 111 \r\n"));
}
