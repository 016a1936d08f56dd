/*
 * Checks the reading and writing of the files under LUT: the list of body parts, the preset of
 * each part, its region file and its enhancement parameters. Each test that touches files works in
 * its own temporary program folder, writes exact bytes and compares what the BodyPartPresets
 * functions make of them, often together with the error log. The last test runs the same readers
 * over the shipped files, so a change to the format or to those files shows up there.
 */
#include "tests/support/testenv.h"
#include "viewer/bodypartpresets.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace BodyPartPresets;

namespace {

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A failed ASSERT leaves only this helper, so the calling test goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A missing file and an empty one both give an empty array; tests that need the file to exist have
// to check that separately.
QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Empty when nothing was logged, which is how the tests check that a reader stayed silent.
QString errorLog(const TempProgramFolder &pf) { return QString::fromUtf8(readBytes(pf.file("Logs/Error.log"))); }

} // namespace

TEST(BodypartsIni, NamesBeforeTheLastLineEnd)
{
    TempProgramFolder pf(false);
    // A name counts only once its line end is there, so a lone CR LF gives one empty name and an
    // empty file none. The literal with \xe4 is split because the c after it would be read as
    // another hex digit.
    struct Case { QByteArray bytes; QStringList names; } cases[] = {
        {"Thorax\r\nAbdomen\r\n", {"Thorax", "Abdomen"}},
        {"Thorax\r\nAbdomen", {"Thorax"}},          // the last name lacks its CR LF
        {"", {}},
        {"Thorax\nSkull\n", {"Thorax", "Skull"}},    // LF alone is a line end too
        {"\r\n", {""}},
        {"Kn\xe4" "chel\r\n", {QString::fromUtf8("Kn\xc3\xa4" "chel")}}, // Windows-1252
    };
    for (const Case &c : cases) {
        writeBytes(pf.file("LUT/Bodyparts.ini"), c.bytes);
        EXPECT_EQ(ReadBodypartsIni(pf.file("LUT/Bodyparts.ini")), c.names) << c.bytes.constData();
    }
    EXPECT_TRUE(ReadBodypartsIni(pf.file("LUT/missing.ini")).isEmpty());
}

TEST(BodypartsIni, ListsOnlyPlainNamesWithAFolder)
{
    TempProgramFolder pf(false);
    QDir().mkpath(pf.file("LUT/Thorax"));
    QDir().mkpath(pf.file("LUT/skull"));     // folder spelled in other case
    // The folders a/b and outside really exist, so the entries that lead to them can only be
    // dropped for the form of their names.
    QDir().mkpath(pf.file("LUT/a/b"));
    QDir().mkpath(pf.file("outside"));
    writeBytes(pf.file("LUT/Bodyparts.ini"),
               "Thorax\r\nNoFolder\r\nSkull\r\n..\r\n.\r\n\r\na/b\r\n..\\outside\r\n../outside\r\nLast");
    // The result keeps the spelling of the list, Skull, not that of the folder. Last is dropped
    // because no line end follows it.
    EXPECT_EQ(ListedBodyParts(), (QStringList{"Thorax", "Skull"}));
}

TEST(BodypartsIni, PlainNames)
{
    // Only the exact names "." and ".." are special, so "..." and ".hidden" pass. Both kinds of
    // slash are refused, whatever the platform.
    for (const char *good : {"Thorax", "Dog Thorax", "x", "...", ".hidden"})
        EXPECT_TRUE(IsPlainBodyPartName(good)) << good;
    for (const char *bad : {"", ".", "..", "a/b", "/abs", "a\\b", "..\\x", "x/"})
        EXPECT_FALSE(IsPlainBodyPartName(bad)) << bad;
    // The path functions answer a refused name with an empty path, so no path outside LUT is
    // formed from it.
    EXPECT_TRUE(BodyPartFolder("../x").isEmpty());
    EXPECT_TRUE(PresetFile("..").isEmpty());
    EXPECT_TRUE(EnhancementParameterFile("a/b", 0).isEmpty());
}

TEST(PresetFile, ReadsTheEightLines)
{
    TempProgramFolder pf(false);
    writeBytes(pf.file("LUT/Thorax/defaultwl.ini"),
               "-250 | 40\r\n12 | 7\r\n 3 \r\n 2 \r\n 1 \r\n 2 \r\n 3 \r\n 55 \r\nextra\r\n");
    const BodyPartPreset p = ReadPreset("Thorax");
    EXPECT_EQ(p.Name, "Thorax");
    EXPECT_EQ(p.WidthOffset, -250);
    EXPECT_EQ(p.LevelOffset, 40);
    EXPECT_EQ(p.EdgeStrength, 12);
    EXPECT_EQ(p.EdgeLength, 7);
    EXPECT_EQ(p.Rotation, 1); // the list position of line 5, not the item data of line 3
    EXPECT_EQ(p.Flip, 2);
    EXPECT_EQ(p.AutoFilter, 3);
    EXPECT_EQ(p.HistoValue, 55);
    EXPECT_TRUE(errorLog(pf).isEmpty());
    EXPECT_EQ(ReadEdgeValues("Thorax"), std::make_pair(12, 7));
}

TEST(PresetFile, MissingFileGivesEmptyPreset)
{
    TempProgramFolder pf(false);
    QDir().mkpath(pf.file("LUT/Thorax"));
    // Three cases give the same default preset: a folder without the file, no folder at all and a
    // refused name. None of them counts as an error, so the log stays empty.
    EXPECT_EQ(ReadPreset("Thorax"), BodyPartPreset());
    EXPECT_EQ(ReadPreset("Nowhere"), BodyPartPreset());
    EXPECT_EQ(ReadPreset(".."), BodyPartPreset());
    EXPECT_EQ(ReadEdgeValues("Thorax"), std::make_pair(0, 0));
    EXPECT_TRUE(errorLog(pf).isEmpty());
}

TEST(PresetFile, UnreadableValuesAreLoggedAndStayZero)
{
    TempProgramFolder pf(false);
    // line 1 with an empty width box, line 2 without separator, line 6 no number, line 7 rounded
    writeBytes(pf.file("LUT/Thorax/defaultwl.ini"), " | 30\r\n15\r\n 0 \r\n 0 \r\n 2 \r\n x \r\n 2.5 \r\n 3.5 \r\n");
    const BodyPartPreset p = ReadPreset("Thorax");
    EXPECT_EQ(p.Name, "Thorax");
    // An unreadable value costs only itself: the level after the empty width is still read as 30,
    // and the edge strength 15 survives the missing separator.
    EXPECT_EQ(p.WidthOffset, 0);
    EXPECT_EQ(p.LevelOffset, 30);
    EXPECT_EQ(p.EdgeStrength, 15);
    EXPECT_EQ(p.EdgeLength, 0);
    EXPECT_EQ(p.Rotation, 2);
    EXPECT_EQ(p.Flip, 0);
    EXPECT_EQ(p.AutoFilter, 2); // half to even
    // 3.5 goes up to the even 4, while 2.5 went down to the even 2.
    EXPECT_EQ(p.HistoValue, 4);
    const QString log = errorLog(pf);
    // One entry for each unreadable value: the empty width, the missing edge length and the x.
    EXPECT_EQ(log.count("MainForm GetWindowOffset"), 3) << log.toStdString();

    // GetEdgeValues logs under its own source; a file of one line has no edge values.
    writeBytes(pf.file("LUT/Short/defaultwl.ini"), "0 | 0\r\n");
    EXPECT_EQ(ReadEdgeValues("Short"), std::make_pair(0, 0));
    EXPECT_TRUE(errorLog(pf).contains("MainForm GetEdgeValues"));
}

TEST(PresetFile, NumbersOutOfRangeAreNoNumbers)
{
    qint32 v = 7;
    // Fractions round half to even, so 0.5 gives 0, 1.5 gives 2 and -2.5 gives -2. 2147483648 is
    // one above the largest qint32 and must be refused, not wrapped; nan and trailing letters are
    // refused too.
    struct Case { const char *text; bool ok; qint32 value; } cases[] = {
        {" 12 ", true, 12}, {"-3", true, -3}, {"0.5", true, 0}, {"1.5", true, 2}, {"-2.5", true, -2},
        {"2147483647", true, 2147483647}, {"2147483648", false, 0}, {"", false, 0}, {"  ", false, 0},
        {"1e3", true, 1000}, {"nan", false, 0}, {"12abc", false, 0},
    };
    for (const Case &c : cases) {
        v = 0;
        EXPECT_EQ(ParsePresetNumber(c.text, &v), c.ok) << c.text;
        // The value is compared only on success; what v holds after a refusal is left open.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(PresetFile, WriteAndReadAgree)
{
    TempProgramFolder pf(false);
    PresetFileValues v;
    v.WidthOffsetText = "-100";
    v.LevelOffsetText = "20";
    v.EdgeStrength = 15;
    v.EdgeLength = 9;
    v.RotationPosition = 1; // "90°"
    v.FlipPosition = 3;
    v.AutoFilter = 1;
    v.HistoValue = 0;
    EXPECT_EQ(FormatPresetFile(v), QByteArray("-100 | 20\r\n15 | 9\r\n 3 \r\n 3 \r\n 1 \r\n 3 \r\n 1 \r\n 0 \r\n"));
    // No folder for New Part exists yet, so writing has to create it.
    ASSERT_TRUE(WritePresetFile("New Part", v));
    const BodyPartPreset p = ReadPreset("New Part");
    EXPECT_EQ(p.WidthOffset, -100);
    EXPECT_EQ(p.LevelOffset, 20);
    EXPECT_EQ(p.Rotation, 1);
    EXPECT_EQ(p.Flip, 3);
    EXPECT_EQ(p.AutoFilter, 1);
    v.WidthOffsetText = "-5";
    v.HistoValue = -1;
    EXPECT_TRUE(FormatPresetFile(v).endsWith("-1 \r\n"));
    EXPECT_FALSE(WritePresetFile("..", v));
    EXPECT_FALSE(WritePresetFile("a/b", v));
    // The name must be refused before any folder is made, or LUT/a would be left behind.
    EXPECT_FALSE(QFileInfo::exists(pf.file("LUT/a")));
}

TEST(PresetFile, CaseOfFolderAndFileDoesNotMatter)
{
    TempProgramFolder pf(false);
    // Folder and file both differ in case from what is asked for, which matters on file systems
    // that tell case apart. The preset still carries the name as requested.
    writeBytes(pf.file("LUT/THORAX/DefaultWL.INI"), "10 | 20\r\n1 | 2\r\n");
    const BodyPartPreset p = ReadPreset("Thorax");
    EXPECT_EQ(p.Name, "Thorax");
    EXPECT_EQ(p.WidthOffset, 10);
    EXPECT_EQ(p.EdgeLength, 2);
}

TEST(BodyRoi, WriteAndClear)
{
    TempProgramFolder pf(false);
    // Unlike WritePresetFile, WriteBodyRoi does not create the folder; the NoFolder call further
    // down expects false.
    QDir().mkpath(pf.file("LUT/Thorax"));
    ASSERT_TRUE(WriteBodyRoi("Thorax", QRect(10, 20, 300, 400)));
    const QByteArray bytes = readBytes(pf.file("LUT/Thorax/bodyroi.ini"));
    // X1 and Y1 are not the far corner, which would be 309 and 419 for this QRect.
    EXPECT_EQ(bytes, QByteArray("[ROIRECT]\r\nX=10\r\nY=20\r\nX1=300\r\nY1=400\r\n")); // width and height
    // Windows refuses to delete a read-only file, so clearing has to cope with that attribute.
    QFile(pf.file("LUT/Thorax/bodyroi.ini")).setPermissions(QFileDevice::ReadOwner);
    EXPECT_TRUE(ClearBodyRoi("Thorax")); // read-only too
    EXPECT_FALSE(QFileInfo::exists(pf.file("LUT/Thorax/bodyroi.ini")));
    EXPECT_FALSE(WriteBodyRoi("NoFolder", QRect(0, 0, 1, 1)));
    EXPECT_FALSE(WriteBodyRoi("..", QRect(0, 0, 1, 1)));
}

TEST(EnhancementParameters, FileNamesAndValues)
{
    TempProgramFolder pf(false);
    EXPECT_EQ(EnhancementParameterFileName(0), "enhancement_weak.par");
    EXPECT_EQ(EnhancementParameterFileName(1), "enhancement_medium.par");
    EXPECT_EQ(EnhancementParameterFileName(2), "enhancement_strong.par");
    // Only 0 to 2 name a file; any other index has to be caught by the empty name.
    EXPECT_TRUE(EnhancementParameterFileName(3).isEmpty());
    EXPECT_EQ(EnhancementParameterFile("Thorax", 2), pf.file("LUT/Thorax/enhancement_strong.par"));

    writeBytes(pf.file("LUT/Thorax/enhancement_weak.par"),
               "[Enhancement]\r\nEdgeGain=0.7\r\nKernelSize=8\r\nNoiseReduction=5\r\n");
    const EnhancementParameters p = ReadEnhancementParameters(EnhancementParameterFile("Thorax", 0));
    EXPECT_DOUBLE_EQ(p.EdgeGain, 0.7);
    // Values are corrected on reading: the even kernel size 8 becomes 9 and the noise reduction 5
    // is cut to 1.0. The latitude compression, absent from the file, is 0.0.
    EXPECT_EQ(p.KernelSize, 9);              // made odd
    EXPECT_DOUBLE_EQ(p.NoiseReduction, 1.0); // bounded
    EXPECT_DOUBLE_EQ(p.LatitudeCompression, 0.0);
    // A missing file is no failure but gives the default parameters.
    const EnhancementParameters d = ReadEnhancementParameters(pf.file("LUT/none.par"));
    EXPECT_DOUBLE_EQ(d.EdgeGain, 1.0);
    EXPECT_EQ(d.KernelSize, 9);
}

// The presets laid into every new program folder.
TEST(ShippedPresets, EveryListedBodyPartHasAReadablePreset)
{
    // The shipped files are needed here, so the folder is filled from the build.
    TempProgramFolder pf(true);
    const QByteArray list = readBytes(pf.file("LUT/Bodyparts.ini"));
    ASSERT_FALSE(list.isEmpty());
    // Without the final line end the last body part would silently vanish from the list.
    EXPECT_TRUE(list.endsWith("\r\n"));
    // Once the CR LF pairs are taken out, a remaining LF is one that stood alone.
    EXPECT_FALSE(QByteArray(list).replace("\r\n", "").contains('\n'));

    const QStringList names = ListedBodyParts();
    // ListedBodyParts filters names while ReadBodypartsIni does not, so equal lists mean that
    // nothing was filtered out.
    EXPECT_EQ(names, ReadBodypartsIni(pf.file("LUT/Bodyparts.ini"))); // every listed name has its folder
    EXPECT_EQ(names.value(0), "Default");
    for (const char *expected : {"Dog Thorax", "Cat Abdomen", "Horse Hoof", "Human Chest", "Dog Extremities"})
        EXPECT_TRUE(names.contains(expected)) << expected;

    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray bytes = readBytes(PresetFile(name));
        EXPECT_EQ(bytes.count("\r\n"), 8);
        EXPECT_FALSE(QByteArray(bytes).replace("\r\n", "").contains('\n'));
        const BodyPartPreset p = ReadPreset(name);
        EXPECT_EQ(p.Name, name);
        EXPECT_LE(p.WidthOffset, 0);
        EXPECT_GE(p.EdgeStrength, 0);
        // Strength is in tenths, so 30 stands for 3.0 on the image.
        EXPECT_LE(p.EdgeStrength, 30);
        EXPECT_GE(p.EdgeLength, 0);
        EXPECT_LE(p.EdgeLength, 50);
        EXPECT_EQ(p.AutoFilter, 0); // a new installation enhances nothing by itself
        for (int i = 0; i < 3; ++i) {
            const QString par = EnhancementParameterFile(name, i);
            EXPECT_TRUE(QFileInfo(par).isFile()) << par.toStdString();
            EXPECT_TRUE(readBytes(par).endsWith("\r\n"));
        }
        const EnhancementParameters weak = ReadEnhancementParameters(EnhancementParameterFile(name, 0));
        const EnhancementParameters strong = ReadEnhancementParameters(EnhancementParameterFile(name, 2));
        EXPECT_LT(weak.EdgeGain, strong.EdgeGain);
    }
    // ReadPreset logs what it cannot read, so an empty log after the loop means that the values in
    // the shipped presets could be read as numbers.
    EXPECT_TRUE(errorLog(pf).isEmpty()) << errorLog(pf).toStdString();
}
