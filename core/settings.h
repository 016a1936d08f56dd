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
    QString ImageStorageDir; // always ends in "/"
    // rozivade.dat, section "Rozivade"
    qint16 T1bUc = 0, T2bCu = 0, T3CbU = 0, T4rs4 = 0;
};

// The one instance.
ProgramSettings &Settings();
