#pragma once
#include <QString>
#include <QStringList>
#include <functional>

class MainWindow;
class QWidget;

// File > Open: the files the user picks are copied into the program folder's "scans", where the
// scan watcher takes them over on its next ticks like files from the panel or the network.
class ImageFileOpener
{
public:
    // The open dialog (multiple selection); returns the chosen full paths, empty when cancelled.
    using Picker = std::function<QStringList(QWidget *parent, const QString &filter, const QString &folder)>;

    // The dialog in use: the stand-in when one is set, else a real file dialog. Empty puts it back.
    static void setPicker(Picker picker);

    // The command: shows the dialog, copies the chosen files, reports the count in status panel 1.
    static void mnuFileOpen_Click(MainWindow &form);

    // Copies each file into "scans" under its own name, replacing a file of that name. A file
    // that cannot be copied is logged and skipped; the others still go.
    static void DisplayImage(const QStringList &files);

    // The dialog's file filter.
    static QString FileFilter();
};
