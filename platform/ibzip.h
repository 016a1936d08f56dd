#pragma once
#include <QString>
#include <QtGlobal>

// The zip library: writes zip archives (libzip) with the calling model of the old zip DLL. The
// setting calls describe the next archive; IB_Zip then writes it. The settings are process-wide
// and stay until they are set again; calls from several threads are serialised, but two callers
// that interleave their settings disturb each other, as with the DLL.
//
// Result codes of every call.
namespace IbZipResult {
constexpr qint32 Ok = 0;            // a setting call was accepted
constexpr qint32 BadArgument = -1;  // unknown mode, no archive path or no file pattern
constexpr qint32 NoFiles = -2;      // IB_Zip: no file matches the file pattern; nothing written
constexpr qint32 WriteFailed = -3;  // IB_Zip: a file could not be read or the archive not written;
                                    // an archive that existed before is left as it was
}

// The archive to write (a Windows path with "\" is accepted; it becomes "/").
qint32 IB_ZipArchiveFile(const QString &archivePath);
// How the folders of the files are stored in the archive: 0 not at all (the file names only),
// 1 the full path (without the leading "/"), 2 the path below the folder of the file pattern.
qint32 IB_ZipStoredDirNames(qint32 mode);
// 0: only the files of the file pattern's folder; 1: those of its sub-folders too.
qint32 IB_ZipRecurseDirs(qint32 mode);
// 0: stored without compression; 1: deflated (normal); 2: deflated (best).
qint32 IB_ZipCompressType(qint32 mode);
// The files to pack: a folder and a name pattern with "*" and "?" ("C:\x\*.*", "/x/*.jpg"),
// compared without regard to case; "*.*" and "*" take every file. Links, the archive itself and
// files beginning with "." (temporary files) are never packed.
qint32 IB_ZipFileSpec(const QString &fileSpec);
// Writes the archive. mode 1: a new archive (one of that name is replaced once the new one is
// complete); mode 2: the files are added to an existing archive (entries of the same name are
// replaced), a new archive when there is none. Result: the number of files packed (> 0), or
// IbZipResult::NoFiles, BadArgument or WriteFailed.
qint32 IB_Zip(qint32 mode);

// The settings back to their defaults: no archive, no file pattern, names only, no recursion,
// deflated (tests).
void IB_ZipReset();
