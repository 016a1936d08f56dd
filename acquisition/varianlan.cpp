/*
 * Holds the panel texts in one shared set of three lists and hands them out by reference.
 * InitVarianLanTexts fills the lists; each accessor first calls ensureBuilt, which runs it if that
 * has not happened yet. Callers therefore need no particular order of calls. GetVarianLanErrorText
 * adds the range check and the shift from codes counted from 1 to list positions counted from 0.
 */
#include "varianlan.h"

namespace {

// The lists are empty until InitVarianLanTexts has run; built records that it has.
struct Tables
{
    QStringList io;
    QStringList exposure;
    QStringList errors;
    bool built = false;
};

// The static inside the function is created on the first call, so the tables can be used even
// while other global objects are still being constructed. It lives until the program ends, which
// keeps the references returned by the accessors valid.
Tables &tables()
{
    static Tables t;
    return t;
}

// Fills a list with the default text for each code, then overwrites the codes that have a text of
// their own. Code 12 lands at position 11 as "Bad File Path", while code 13 is not listed and
// keeps "Unknown Error". Some texts serve more than one code ("Logic Error" is both 27 and 44), so
// a code cannot be recovered from its text.
QStringList buildErrorTexts()
{
    const QString unknown = QStringLiteral("Unknown Error");
    // Line break inside the longer messages, those of codes 51 and 107.
    const QString crlf = QStringLiteral("\r\n");
    // Code -> text; the codes not listed read "Unknown Error".
    const QList<QPair<int, QString>> known = {
        {1, "Communication Error"},
        {2, "State Error"},
        {3, "Initialization error"},
        {4, "Data Error"},
        {5, "Not Implemented Error"},
        {6, "Other Error"},
        {7, "Unknown Error"},
        {8, "No Data Error"},
        {9, "Bad Ini File"},
        {10, "Bad Gain Ratio"},
        {11, "Bad Threshold Values"},
        {12, "Bad File Path"},
        {16, "No Server Error"},
        {17, "Number of Calibration Frames exceeds Allocated Buffers"},
        {18, "Memory Allocation Error"},
        {19, "Video Not Initialized"},
        {20, "Acquisition State: Not Ready"},
        {21, "Directory Not Found"},
        {22, "Error Initializing IMAGERs Directory"},
        {23, "Error Selecting Mode"},
        {24, "Function address not found in library"},
        {25, "Sequence Not Saved"},
        {26, "Error Initializing Video"},
        {27, "Logic Error"},
        {28, "Timeout in Data Thread - Possible Memory Leak"},
        {29, "Bad Pointer"},
        {30, "Timed out"},
        {32, "Setup Error"},
        {33, "Drive Not Found"},
        {34, "Function Address not found in Library"},
        {35, "Abort Operation"},
        {36, "Bad Drive Letter"},
        {37, "Error Opening Device"},
        {38, "Not Enough Space on Device"},
        {39, "Error Writing to Device"},
        {40, "Media Size Not Supported"},
        {41, "Header not found on flash card"},
        {42, "Error Reading from Device"},
        {43, "File read/write error"},
        {44, "Logic Error"},
        {45, "Too few Images for Calibration"},
        {46, "Multiple headers found on Flash - Not Usable"},
        {47, "Offset correction not accepted"},
        {48, "Gain correction not accepted"},
        {49, "Defect correction not accepted"},
        {50, "Header Verification Problem."},
        {51, "This could result from changing the memory card while the link is open." + crlf
                 + "Select 'Reset Link' from the Acquisition menu."},
        {52, "Error due to probable read-only ini file"},
        {53, "Image dimensions do not match with ini file"},
        {54, "Bad CB state selected"},
        {55, "Unhandled exception in dll"},
        {56, "Timed out waiting for ReadyForPulse"},
        {57, "Operation Cancelled"},
        {58, "Not enough modes allocated"},
        {59, "Iteration limit reached"},
        {65, "No Calibration Error"},
        {66, "No Offset Calibration"},
        {67, "No Gain Calibration Error"},
        {68, "Command Processor is not Correction Capable"},
        {81, "Function Not Exported"},
        {82, "Sub-Module Not Found"},
        {83, "No Mode Selected"},
        {84, "Pleora Error"},
        {85, "Frame Grabber Initialization Error"},
        {86, "Frame Grabber Error"},
        {87, "Error Starting Grabber"},
        {88, "Error Stopping Grabber"},
        {89, "Error Starting Record Sequence"},
        {90, "Error Stopping Record Sequence"},
        {91, "Error Communicating With Frame Grabber"},
        {92, "Data Transmission Error"},
        {93, "No Event For Index"},
        {94, "Error Occurred During Grab"},
        {95, "Not Grabbing Error"},
        {96, "Bad Parameter"},
        {97, "Zero frames specified"},
        {98, "Resource allocation problem"},
        {99, "Bad Image Dimension"},
        {100, "Frame Rate is Overridden"},
        {101, "Receptor Not Supported"},
        {102, "Problem with receptor config file"},
        {103, "Inadequate buffer supplied"},
        {104, "Resource already allocated"},
        {105, "Unable to handle request"},
        {106, "Receptor Not Ready"},
        {107, "Pleora Connect Error" + crlf + "For driver info, search for:" + crlf + "'iPORT Driver Manual.pdf'." + crlf
                  + "A suggested IP address for your ethernet adapter is: " + crlf + "192.168.2.11"},
        {108, "Internal Logic Error"},
        {109, "Serial transmission error - Please try again"},
        {110, "Storage device is not formatted correctly"},
        {111, "Driver Version Error"},
        {112, "Problem with structure or StrucSize member"},
        {129, "No Image"},
    };
    QStringList texts;
    // The upper limit must be at least the highest code listed above, now 129, because the next
    // loop writes by position and does not extend the list.
    for (int code = 1; code <= 129; ++code)
        texts << unknown;
    for (const auto &[code, text] : known)
        texts[code - 1] = text;
    return texts;
}

// InitVarianLanTexts reaches the lists through tables() and not through the accessors; going
// through them would lead back here before built is set and never end.
void ensureBuilt()
{
    if (!tables().built)
        InitVarianLanTexts();
}

} // namespace

// Assigns whole new lists to the same shared object, so a repeated call replaces the contents
// instead of appending to them, and list references handed out earlier show the new contents.
void InitVarianLanTexts()
{
    Tables &t = tables();
    // The position in the string is the state number: IO_STANDBY is 0 and IO_INIT_ERROR is 8. A
    // new name in the middle would shift those after it.
    t.io = QStringLiteral("IO_STANDBY,IO_PREP,IO_READY,IO_ACQ,IO_FETCH,IO_DONE,IO_ABORT,IO_INIT,IO_INIT_ERROR").split(',');
    // The two literals are joined before the split, so the comma ending the first one is needed to
    // keep EXP_CONFIRMED and EXP_TIMED_OUT apart. Positions run from 0 to 6.
    t.exposure = QStringLiteral("EXP_STANDBY,EXP_AWAITING_PERMISSION,EXP_PERMITTED,EXP_REQUESTED,EXP_CONFIRMED,"
                                "EXP_TIMED_OUT,EXP_COMPLETED")
                     .split(',');
    t.errors = buildErrorTexts();
    // Set last, so that it is true only once all three lists are filled.
    t.built = true;
}

const QStringList &IOStateNames()
{
    ensureBuilt();
    return tables().io;
}

const QStringList &ExposureStateNames()
{
    ensureBuilt();
    return tables().exposure;
}

const QStringList &VarianLanErrorTexts()
{
    ensureBuilt();
    return tables().errors;
}

// The exclamation mark tells the two unknown cases apart: 0, negative codes and 130 give "Unknown
// Error!", whereas an unlisted code within the range, such as 13, gives "Unknown Error" from the
// table.
QString GetVarianLanErrorText(qint32 code)
{
    const QStringList &texts = VarianLanErrorTexts();
    if (code >= 1 && code <= texts.size())
        return texts[code - 1];
    return QStringLiteral("Unknown Error!");
}
