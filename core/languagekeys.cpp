/*
 * Builds the keys under which interface texts are filed and lists those that the windows use.
 * Small builders fix the spelling of numbered and compound keys. The lists for the main window are
 * made from them, and componentKeys and titleKeys join these with the keys of the dialogs into two
 * lists without duplicates. The functions share no changing state, and each call builds its result
 * anew. A key is found only by its exact text, so a change to a builder changes every key made
 * with it.
 */
#include "languagekeys.h"

namespace LanguageKeys {

using Pair = QPair<QString, QString>;

// tabKey("SSTab1", 0) gives "SSTab1_0". The index goes in as passed, and the callers differ:
// SSTab1 counts from 0, SSTabOptions from 1.
QString tabKey(const QString &tabControl, int tabIndex)
{
    return tabControl + QLatin1Char('_') + QString::number(tabIndex);
}

// Same shape as a tab key: elementKey("cmdImgEnhancement", 2) gives "cmdImgEnhancement_2".
QString elementKey(const QString &arrayName, int index)
{
    return arrayName + QLatin1Char('_') + QString::number(index);
}

// toolbarKey("tbGeneral", "open") gives "tbGeneral_open". The toolbar name in front keeps buttons
// of the same name on different toolbars apart.
QString toolbarKey(const QString &toolbar, const QString &buttonKey)
{
    return toolbar + QLatin1Char('_') + buttonKey;
}

// itemKey("cboPeriod", 1) gives "cboPeriod_item1", with nothing between "item" and the number.
QString itemKey(const QString &list, int number)
{
    return list + QStringLiteral("_item") + QString::number(number);
}

// dottedKey("cboAction", 1) gives "cboAction.1".
QString dottedKey(const QString &list, int number)
{
    return list + QLatin1Char('.') + QString::number(number);
}

// columnKey("lvImgList", 1) gives "lvImgList.Column_1", with an underscore before the number.
QString columnKey(const QString &list, int number)
{
    return list + QStringLiteral(".Column_") + QString::number(number);
}

// shortColumnKey("qList", 1) gives "qList.Column1". The two column spellings cannot stand in for
// each other: a list must use the same one wherever its keys are built.
QString shortColumnKey(const QString &list, int number)
{
    return list + QStringLiteral(".Column") + QString::number(number);
}

// patientRowKey(1) gives "ListView1.Item(1)"; mainFormTitleKeys asks for rows 1 to 8.
QString patientRowKey(int row)
{
    return QStringLiteral("ListView1.Item(") + QString::number(row) + QLatin1Char(')');
}

// In each pair the first text names the element and the second is the key of its text. Most pairs
// hold the same text twice, but the two must not be mixed up, since the search options below
// differ and componentKeys collects only the second.
QList<QPair<QString, QString>> mainFormButtonKeys()
{
    QList<QPair<QString, QString>> keys;
    for (const char *name : {"cmdApply", "cmdEditSettings"})
        keys.append(Pair(name, name));
    for (int i = 0; i < 3; ++i)
        keys.append(Pair(elementKey("cmdImgEnhancement", i), elementKey("cmdImgEnhancement", i)));
    for (const char *name : {"cmdNewPatient", "cmdNewStudy", "cmdEditPatient", "cmdSearch"})
        keys.append(Pair(name, name));
    for (int i = 0; i < 3; ++i)
        keys.append(Pair(tabKey("SSTab1", i), tabKey("SSTab1", i)));
    for (const char *name : {"frmGeneral", "frmLayout", "frmXRay", "frmImage"})
        keys.append(Pair(name, name));
    // Items count from 1 here, while the buttons and tabs above count from 0.
    for (int n = 1; n <= 5; ++n)
        keys.append(Pair(itemKey("cboPeriod", n), itemKey("cboPeriod", n)));
    // The element counts from 0 and its text from 1: "optSearchBy_0" takes its text from
    // "optSearchBy_item1", and the next line pairs 1 with 2 in the same way.
    keys.append(Pair(elementKey("optSearchBy", 0), itemKey("optSearchBy", 1)));
    keys.append(Pair(elementKey("optSearchBy", 1), itemKey("optSearchBy", 2)));
    for (const char *name : {"PopDBSet", "PopDBImages"})
        keys.append(Pair(name, name));
    return keys;
}

// Pairs built as in mainFormButtonKeys, with the menu entry first and its text key second. They
// differ for "mnuFileNew" alone, so that name does not reach componentKeys, where "cmdNewStudy" is
// already present from the buttons.
QList<QPair<QString, QString>> mainFormMenuKeys()
{
    static const char *const names[] = {
        "mnuFile", "mnuFileNew", "mnuFileOpen", "mnuFileExport", "mnuFileSend", "mnuXRay", "mnuExit", "mnuImage",
        "mnuImageMarker", "mnuImageOrientation", "mnuImageFilter", "mnuImageFilterWeak", "mnuImageFilterMedium",
        "mnuImageFilterStrong", "mnuHoriz", "mnuVert", "mnuLeft", "mnuRight", "mnuInvert", "mnuFit", "mnuMag",
        "mnuROI", "mnuROIWL", "mnuImageRemove", "PreviewPopupDelete", "PreviewPopupDeleteChecked",
        "PreviewPopupCheck", "PreviewPopupCheckOriginals", "PreviewPopupUncheck", "mnuView", "mnuViewCleanUp",
        "mnuViewRcvStatus", "mnuOptions", "mnuWorklist", "mnuVarianMode", "mnuCalibration", "mnuGainCalibration",
        "mnuSelectFrameRate", "mnuInfoAbout", "mnuHelp", "mnuZoom", "mnuZoom50", "mnuZoom100", "mnuZoom150",
        "mnuZoom200", "mnuZoomCustom"};
    QList<QPair<QString, QString>> keys;
    for (const char *name : names) {
        const QString n = QString::fromLatin1(name);
        // The new-study menu entry shows the text of the button of the same command.
        keys.append(Pair(n, n == QLatin1String("mnuFileNew") ? QStringLiteral("cmdNewStudy") : n));
    }
    return keys;
}

// Each name needs its branch in mainFormToolbarButtons, which compares with exact case. A name
// without one yields no buttons, and its keys would be missing from componentKeys without any
// error.
QStringList mainFormToolbars()
{
    return {"tbGeneral", "tbLayout", "tbXRay", "tbImage"};
}

// Returns the bare button names; they become text keys only through toolbarKey, as in
// "tbXRay_send".
QStringList mainFormToolbarButtons(const QString &toolbar)
{
    if (toolbar == QLatin1String("tbGeneral"))
        return {"open", "worklist", "exit"};
    if (toolbar == QLatin1String("tbLayout"))
        return {"disp1", "disp2", "disp4"};
    if (toolbar == QLatin1String("tbXRay"))
        return {"xray", "calibrate", "send"};
    if (toolbar == QLatin1String("tbImage"))
        return {"left", "right", "zoomin", "fliph", "flipv", "zoomout", "pan", "roi", "magnify", "roiwl", "invert",
                "reset", "print"};
    // An unknown toolbar gives an empty list, so a loop over its buttons simply does nothing.
    return {};
}

// Fourteen keys: the eight patient rows from "ListView1.Item(1)" to "ListView1.Item(8)", then six
// single ones. titleKeys takes this list over as its beginning.
QStringList mainFormTitleKeys()
{
    QStringList keys;
    for (int row = 1; row <= 8; ++row)
        keys << patientRowKey(row);
    keys << "lblPeriod" << "lblSearchBy" << "lblBodypart" << "lblImageEnhancement" << "lblOwnerName"
         << "Statusbar1.Images";
    return keys;
}

// Collects the keys window by window, in the order of their first appearance. Each group may name
// all the keys its window needs, even shared ones, because add drops repeats: "cmdApply" comes
// from the main window and is skipped at the patient editor.
QStringList componentKeys()
{
    QStringList keys;
    const auto add = [&keys](const QString &k) {
        // Upper and lower case count as equal, so of two spellings that differ only in case the
        // first one added stays.
        if (!keys.contains(k, Qt::CaseInsensitive))
            keys << k;
    };
    // Main window.
    for (const auto &p : mainFormButtonKeys())
        add(p.second);
    // Takes the text key and not the menu name, as for the buttons above.
    for (const auto &p : mainFormMenuKeys())
        add(p.second);
    for (const QString &tb : mainFormToolbars())
        for (const QString &b : mainFormToolbarButtons(tb))
            add(toolbarKey(tb, b));
    // Options dialog and its printer page.
    add("OptionForm");
    // This dialog counts its tabs from 1, giving "SSTabOptions_1" to "SSTabOptions_7".
    for (int n = 1; n <= 7; ++n)
        add(tabKey("SSTabOptions", n));
    for (const char *k : {"chkAutoCheck", "chkUniqueID", "chkImgEdge", "chkDeletePatient", "chkRequestDelete",
                          "chkOneStudyMode", "chkDebug", "chkAutoCalibrate", "chkAutoListen", "cmdSave", "chkDcmQuery",
                          "chkUseServer", "chkSecDisp", "chkUpdateSecDisp", "chkVerticalRuler", "chkLocalGDT",
                          "chkWorklistLog", "cmdOK", "cmdCancel", "cmdEdit", "cmdAdd", "cmdDelete", "chkTouchScreen",
                          "chkOrientationPermanent"})
        add(k);
    // Patient editor; image list of a patient.
    for (const char *k : {"cmdApply", "cmdCancel", "cmdClose", "cmdOpen"})
        add(k);
    for (int n = 1; n <= 4; ++n)
        add(columnKey("lvImgList", n));
    // Clean-up and its request dialog; local query tree.
    for (const char *k : {"CleanUpForm", "cmdRun", "CleanRequestForm", "cmdWizard", "cmdAutoDelete", "cmdExit",
                          "LocalQueryForm"})
        add(k);
    for (int n = 1; n <= 4; ++n)
        add(dottedKey("cboAction", n));
    for (int n = 1; n <= 2; ++n)
        add(dottedKey("cboCommand", n));
    // The one list here with the short column spelling: "qList.Column1" to "qList.Column5".
    for (int n = 1; n <= 5; ++n)
        add(shortColumnKey("qList", n));
    // Acquisition dialog, first-run panel choice, frame rate, offset calibration.
    for (const char *k : {"AcquireImageForm", "cmdLater", "FrameRateForm", "OffsetForm", "cmdStartCalibration"})
        add(k);
    // Image enhancement progress, body-part presets.
    for (const char *k : {"ProgressForm", "PresetsForm", "cmdAutoROI", "cmdClearROI"})
        add(k);
    // Counts from 0, unlike the other dotted lists above: "cboAutoFilter.0" to "cboAutoFilter.3".
    for (int n = 0; n <= 3; ++n)
        add(dottedKey("cboAutoFilter", n));
    // Sending, storage status, worklist, e-mail export, printing, printer entries.
    for (const char *k : {"TransferForm", "cmdStartListen", "cmdStopListen", "cmdRefresh", "cmdSend",
                          "PrintDialogForm", "cmdPrint", "chkPrintLabels", "chkImgCom", "frmSettings",
                          "EditPrinterForm"})
        add(k);
    // Ten keys come from the eleven numbers. The gap is not closed up: the column after the
    // omitted one keeps its own number and the key "lvWorklist.Column_5".
    for (int n = 1; n <= 11; ++n)
        if (n != 4) // the middle-initial column keeps its design caption
            add(columnKey("lvWorklist", n));
    return keys;
}

// Works like componentKeys for a separate set of keys. Some of these are not identifiers: "hor /
// ver" contains spaces and a slash, and the spaces belong to the key.
QStringList titleKeys()
{
    QStringList keys = mainFormTitleKeys();
    // Repeats are checked against the main window's keys too. "lblImageEnhancement" and
    // "lblBodypart" are already among them, so naming them again for the viewer adds nothing and
    // they keep their early place.
    const auto add = [&keys](const QString &k) {
        if (!keys.contains(k, Qt::CaseInsensitive))
            keys << k;
    };
    // Patient search.
    add("StudyDate");
    // Options dialog.
    for (const char *k : {"lblInstitution", "lblImageModality", "lblDeleteImages", "lblMonth", "lblVarianPath",
                          "lblMinutes", "lblIOSettings", "lblRestartInfo", "lblPanModInfo", "PrinterNameListed", "lblLanguage", "lblFontType", "lblFontSize",
                          "lblStartTab", "lblInfo", "lblStartDisplay"})
        add(k);
    // Clean-up.
    for (const char *k : {"lblCommand", "lblStatus", "Status0", "Status2", "Status3", "Status4", "Status5", "Status6",
                          "lblCleanUpWizardInfo", "lblCancelInfo", "lblAutoDeleteInfo"})
        add(k);
    // Acquisition side.
    for (const char *k : {"lblFrameRate", "lblOffset", "lblLastCall"})
        add(k);
    // Viewer side: scale copy, enhancement progress, presets.
    for (const char *k : {"InputBoxScaleTitle", "InputBoxScaleMessage", "lblImageEnhancement", "lblBodypart",
                          "lblRotation", "lblFlip", "lblEdgeEnhancement", "lblEdgeLength", "lblWidthOffset",
                          "lblLevelOffset", "lblHistoInfo", "none", "horizontal", "vertical", "hor / ver"})
        add(k);
    // Network side.
    for (const char *k : {"lblSubject", "lblMessage", "lblSelectPrinter"})
        add(k);
    return keys;
}

} // namespace LanguageKeys
