/*
 * Checks the texts that InitVarianLanTexts builds: the names of the I/O and exposure states, and
 * the error texts looked up by code. Each test builds the tables itself before reading them, so no
 * test relies on another having run first. Whole lists are compared, so a changed order fails as
 * well as a changed name.
 */
#include "acquisition/varianlan.h"
#include "qstringprint.h"
#include <gtest/gtest.h>

TEST(VarianLanTexts, StateNamesInValueOrder)
{
    InitVarianLanTexts();
    EXPECT_EQ(IOStateNames(), QStringList({"IO_STANDBY", "IO_PREP", "IO_READY", "IO_ACQ", "IO_FETCH", "IO_DONE", "IO_ABORT",
                                           "IO_INIT", "IO_INIT_ERROR"}));
    EXPECT_EQ(ExposureStateNames(), QStringList({"EXP_STANDBY", "EXP_AWAITING_PERMISSION", "EXP_PERMITTED", "EXP_REQUESTED",
                                                 "EXP_CONFIRMED", "EXP_TIMED_OUT", "EXP_COMPLETED"}));
    // Building again gives the same tables.
    InitVarianLanTexts();
    // A build that appended instead of starting afresh would give 18 names here.
    EXPECT_EQ(IOStateNames().size(), 9);
    EXPECT_EQ(VarianLanErrorTexts().size(), 129);
}

TEST(VarianLanTexts, ErrorTextsByCode)
{
    InitVarianLanTexts();
    struct Case
    {
        qint32 code;
        const char *text;
    };
    // The tested codes outside 1 to 129 give "Unknown Error!" with an exclamation mark, gaps
    // inside that range, such as 7 or 113, the same words without it. -2147483647 - 1 is the
    // smallest qint32.
    const Case cases[] = {
        {0, "Unknown Error!"},
        {-1, "Unknown Error!"},
        {-2147483647 - 1, "Unknown Error!"},
        {130, "Unknown Error!"},
        {1, "Communication Error"},
        {7, "Unknown Error"},
        {13, "Unknown Error"},
        {15, "Unknown Error"},
        {16, "No Server Error"},
        {23, "Error Selecting Mode"},
        {30, "Timed out"},
        {31, "Unknown Error"},
        {39, "Error Writing to Device"},
        {50, "Header Verification Problem."},
        {60, "Unknown Error"},
        {64, "Unknown Error"},
        {65, "No Calibration Error"},
        {80, "Unknown Error"},
        {81, "Function Not Exported"},
        {112, "Problem with structure or StrucSize member"},
        {113, "Unknown Error"},
        {128, "Unknown Error"},
        {129, "No Image"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GetVarianLanErrorText(c.code), QString(c.text)) << "code " << c.code;
}

TEST(VarianLanTexts, MultiLineTextsJoinTheirLinesWithCrLf)
{
    EXPECT_EQ(GetVarianLanErrorText(51), "This could result from changing the memory card while the link is open.\r\n"
                                         "Select 'Reset Link' from the Acquisition menu.");
    const QStringList lines = GetVarianLanErrorText(107).split("\r\n");
    // Stops the test on a wrong count, since the lines below are read by index.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], "Pleora Connect Error");
    EXPECT_EQ(lines[2], "'iPORT Driver Manual.pdf'.");
    EXPECT_EQ(lines[3], "A suggested IP address for your ethernet adapter is: ");
    EXPECT_EQ(lines[4], "192.168.2.11");
}
