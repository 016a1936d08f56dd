#pragma once
#include <QString>
#include <QtGlobal>

// The program-wide settings, named after their keys in the settings store (application "PaxScan").
// Filled once per run by LoadSettings; the options dialog changes them and SaveSettings writes
// them back. Every value starts at 0, false or the empty text until LoadSettings has run.
struct ProgramSettings
{
    // "Default"
    qint16 BodypartIndex = 0;
    // "Image"
    qint16 StudyDelete = 0;
    qint16 AutoDelete = 0;
    qint16 RequestAutoDelete = 0;
    qint16 AutoCheckSend = 0;
    qint16 UniquePatientID = 0;
    QString Institution;
    qint16 Modality_Index = 0;
    qint16 OneStudyMode = 0;
    qint16 PermanentOrientation = 0;
    qint16 DontKeepPatient = 0;
    qint16 ExEdge = 0;
    QString PixelPitch;
    QString Modality_Handle; // "DX" after every load
    QString SOPClassUID;     // "1.2.840.10008.5.1.4.1.1.1.1" after every load
    QString UIDRoot;         // organisation root of new UIDs, set by the installation ("" = "2.25." and a UUID)
    // "Scanner"
    qint16 PaxScanIndex = 0; // 0 = 4030R, 1 = 4030E, -1 = none chosen
    QString FrameRate;
    QString VarianPath;      // as stored (Windows form); map with ProgramFolder::mapWindowsPath
    qint32 crntModeSelect = 0;
    qint16 Debug = 0;
    qint32 TimeOutMax = 0;   // stored value x 100
    bool AutoCalibrate = false;
    qint32 CaliTimeOutMax = 0;
    qint16 TimerDelay = 0;
    // "Corvalink"
    QString LocalAET;
    QString Remote1_AET, Remote1_IP, Remote1_Port;
    QString Remote2_AET, Remote2_IP, Remote2_Port;
    QString Remote3_AET, Remote3_IP, Remote3_Port;
    qint32 ReceivingPort = 0;
    qint16 AutoListen = 0;
    qint32 MaxReceiveMB = 1024; // largest image the storage server takes (MiB); set by hand only
    // "Query"
    qint16 ServerSettings = 0;
    QString QueryLocalAET, QueryRemoteIP, QueryRemoteAET, QueryRemotePort;
    qint16 DicomQuery = 0;
    QString DBServer;
    qint16 SearchByPatient = 0;
    // "Worklist"
    QString WorklistLocalAET, WorklistRemoteAET, WorklistRemoteIP, WorklistRemotePort;
    QString WorklistStation, WorklistModality;
    qint16 WorklistDebug = 0;
    qint16 LocalGDTWorklist = 0; // set only by the options dialog, 0 at every start
    // "GUI"
    qint16 Language = 0;     // read at start-up, not by LoadSettings
    qint16 InitTab = 0;
    qint16 SecDisp = 0;
    qint16 UpdateSecDisp = 0;
    bool VerticalRuler = false;
    qint16 TouchScreen = 0;
    qint16 PanelIndex = 0;
    // "Printers"
    QString FontType;
    qint16 FontSize = 0;
    bool FontBold = false;
    bool FontItalic = false;
    // "Position"
    QString ImageStorageDir; // always ends in "/"; an empty stored value means <program folder>/dcmimg/
    // rozivade.dat, section "Rozivade"
    qint16 T1bUc = 0, T2bCu = 0, T3CbU = 0, T4rs4 = 0;
};

// The one instance.
ProgramSettings &Settings();

class QWidget;

// Reads every setting of the store (application "PaxScan") and of rozivade.dat into Settings(),
// once per run. A value that does not convert leaves its field as it was. When mainForm is given,
// it is moved to the left and top of "Position"/"x" and "y" (twips).
void LoadSettings(QWidget *mainForm = nullptr);
// Writes back what the options dialog edits (never the keys that other windows own). "Position"
// "x" and "y" take the main window's left and top when mainForm is given.
void SaveSettings(QWidget *mainForm = nullptr);

// A dialog's stored position under "Position"/<windowKey>: left, top, width, height (twips).
struct WindowSettings
{
    qint32 Left = 0, Top = 0, Width = 0, Height = 0;
};
WindowSettings GetWindowSettings(const QString &windowKey);
void SaveWindowSettings(const QString &windowKey, qint32 left, qint32 top, qint32 width, qint32 height);

// One value of an INI file (Windows profile semantics, value cut to bufferSize - 1 characters).
QString GetIniString(const QString &section, const QString &key, const QString &def, const QString &file,
                     qint16 bufferSize = 256);

// Registry writes and deletes over the settings store. A registry path names a value as
// <root>\<application parts>\<section>\<value>; a key path ends in "\\" and names a section.
// The per-user root "HKEY_CURRENT_USER\Software\VB and VBA Program Settings\" (also "HKCU\...")
// is the settings store's own application space, so "...\PaxScan\Printers\Film 1\" is the
// section "Film 1" of the application "PaxScan\Printers". Other roots stay part of the application name.
bool RegWriteValue(const QString &path, const QString &value, const QString &type);
bool RegDeleteKey(const QString &path);
// The registry path of a section of the store, ending in "\\" (what RegDeleteKey takes).
QString RegSettingsKeyPath(const QString &app, const QString &section);

// Text conversions of the store's values, as the settings load does them. False when the text
// is no value of the type (not a number, out of range); out is then unchanged.
bool ConvertToInt16(const QString &text, qint16 &out);
bool ConvertToInt32(const QString &text, qint32 &out);
bool ConvertToSingle(const QString &text, float &out);
bool ConvertToBool(const QString &text, bool &out);
// The written forms: "True"/"False".
QString BoolToText(bool value);

// Window positions are kept in twips, the unit of the stored placements: 15 twips per pixel.
constexpr int TwipsPerPixel = 15;
inline int TwipsToPixels(double twips) { return int(twips / TwipsPerPixel + (twips >= 0 ? 0.5 : -0.5)); }
inline qint64 PixelsToTwips(int pixels) { return qint64(pixels) * TwipsPerPixel; }
