#pragma once
// The one place that turns a logical file into a local path.
//
// Everything the client keeps on disk lies under one root folder, BinPath():
// the folder of the running program, unless "--home DIR" on the command line
// (ApplyCommandLine / SetBinPath) or the environment variable KIRUNE_HOME
// names another one (tests, and installs whose program folder is read-only).
// The command line wins over the environment.
//
// An installed client (program in /usr/bin, shipped files in
// /usr/share/kirune, no settings file beside the program) cannot write to its
// program folder: its root is then the user's data folder
// ($XDG_DATA_HOME/kirune/, usually ~/.local/share/kirune/), and the first
// start copies the shipped files there (files already there are kept, so the
// user's settings survive an upgrade). A run from the build tree, where the
// settings file sits beside the program, keeps the program folder.
//
// Paths use "/" separators; every folder path ends in "/". Folders marked
// "created on demand" below are created, with all missing parents, each time
// their path is asked for and they do not exist; a folder that cannot be
// created is not an error (the files in it then simply fail to open).
#include <QString>
#include <QStringList>

namespace kirune {

class TPathInfo {
public:
    // ---- root ----
    static QString BinPath();                 // program folder (or --home / KIRUNE_HOME)
    static void SetBinPath(const QString &dir); // empty text: back to the default
    // Consumes "--home DIR" and "--home=DIR" from the list (the program name
    // at index 0 is left alone) and applies the last one given. Returns false,
    // leaving the list and the root unchanged, when "--home" has no value.
    static bool ApplyCommandLine(QStringList &args);
    // The root for a program in `programDir` when no folder was named: the
    // program folder itself, or for an installed program (see above) the
    // user's data folder, filled from the shipped files on first use.
    static QString RootForProgramFolder(const QString &programDir);
    // Where an installed program's shipped files are: "<prefix>/share/kirune/"
    // beside "<prefix>/bin/"; empty when `programDir` is not such a folder or
    // holds its own settings file.
    static QString ShippedDataFolder(const QString &programDir);

    // ---- pictures ----
    static QString ImagesPath();              // BinPath + "images/"        (on demand)
    static QString FacePath();                // ImagesPath + "face/"       (on demand)
    static QString FaceHtmlFile();            // FacePath + "Face.html"
    static QString CutScreenPath();           // ImagesPath + "CutScreen/"  (on demand)
    static QString WaitImgFile();             // ImagesPath + "WaitImg.gif"
    static QString CollapseFile();            // ImagesPath + "Collapse.bmp"
    static QString ManHeadFile(bool online);  // ImagesPath + "Man.Png" / "Man_.Png"
    static QString WomanHeadFile(bool online);// ImagesPath + "WoMan.Png" / "WoMan_.Png"

    // ---- sounds ----
    static QString SoundPath();               // BinPath + "Sound/"         (on demand)
    static QString PubMessageSoundFile();     // SoundPath + "PubMes.wav"
    static QString MessageSoundFile();        // SoundPath + "RoomMes.wav"
    static QString CmdSoundFile();            // SoundPath + "CmdMes.wav"
    static QString IMMessageSoundFile();      // SoundPath + "IMMes.wav"

    // ---- music and shipped databases ----
    static QString MusicPath();               // BinPath + "Musics/"        (on demand)
    static QString DataPath();                // BinPath + "Data/"          (on demand)
    static QString RecordDataFile();          // DataPath + "Data.mdb" (history template)
    static QString DictDataFile();            // DataPath + "Dict.mdb" (goods dictionary)

    // ---- settings files ----
    static QString ConfigFile();              // BinPath + "QZOption.ini"
    static QString QZOptionFile();            // the same file
    static QString LocalConfigFile();         // BinPath + "Local.ini"

    // ---- per user ----
    // The account ID becomes one folder name under "Users/": characters that
    // could leave that folder ("/", "\", ":", control characters, a name made
    // only of dots) and "%" itself are written as "%XX", so every ID maps to
    // its own folder and none escapes "Users/". An empty ID maps to "%00".
    static QString UserFolderName(const QString &userId);
    static QString UsersPath();               // BinPath + "Users/"         (on demand)
    static QString UserPath(const QString &userId); // UsersPath + id + "/" (on demand)
    static QString UserConfigFile(const QString &userId);     // UserPath + "user.db"
    static QString UserRecordDataFile(const QString &userId); // UserPath + "Data.mdb"
    static QString SysNoticeFile(const QString &userId);      // UserPath + "SysNotice.html"
    static QString DeptNoticeFile(const QString &userId);     // UserPath + "DeptNotice.html"
    static QString RoomNoticeFile(const QString &userId);     // UserPath + "RoomNotice.html"
    // One notice file per room, so two open rooms never share one.
    static QString RoomNoticeFile(const QString &userId, int roomId); // UserPath + "RoomNotice_<room>.html"

    // ---- small file chores that belong with the paths ----
    // Copies the history template to the user's history file unless that file
    // exists already (an existing history is never overwritten). Returns true
    // when the user's file exists afterwards.
    static bool PrepareUserRecordDataFile(const QString &userId);
    // Deletes everything inside CutScreenPath (files, read-only ones too, and
    // sub-folders) and keeps the folder itself.
    static void EmptyCutScreenPath();

private:
    static QString ensureFolder(const QString &path);
};

} // namespace kirune
