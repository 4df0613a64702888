/*
 * Builds the table of hooks through which other parts of the shell reach the main window, and
 * holds the single copy of it. Most hooks look up MainForm() each time they run, so the table can
 * be made before the window exists and stays usable after it is gone. ShowHint calls ShowShellHint
 * directly.
 */
#include "shell/ui/Shell.h"

#include "shell/ui/MainForm.h"
#include "shell/ui/ShellHint.h"

#include <QApplication>
#include <QPalette>
#include <QTabBar>
#include <QTabWidget>

namespace kirune {

namespace {

TShellLink MainWindowLink()
{
    TShellLink s;
    s.Client = []() -> TQmvAppClient * { return MainForm() ? MainForm()->Client() : nullptr; };
    s.DialogOwner = []() -> QWidget * { return MainForm(); };
    s.RoomSoundOn = [] {
        TfrmMain *m = MainForm();
        return m && m->RoomSoundOn();
    };
    s.DrawAttention = [] {
        TfrmMain *m = MainForm();
        if (!m) return;
        auto *pages = m->findChild<QTabWidget *>(QStringLiteral("MainPageControl"));
        // Tab 0 is coloured just while another page is in front; nothing here restores the colour.
        if (pages && pages->currentIndex() != 0)
            pages->tabBar()->setTabTextColor(0, m->palette().color(QPalette::Highlight));
        if (!m->isActiveWindow()) QApplication::alert(m, 1000);
    };
    s.ShowTalk = [](const QString &userId) {
        if (TfrmMain *m = MainForm()) m->ShowTalkForm(userId, true);
    };
    s.TalkClosed = [](ITalkForm *form) {
        if (TfrmMain *m = MainForm()) m->RemoveTalkForm(form);
    };
    s.OpenPage = [](const QString &formClass, const QString &caption) {
        if (TfrmMain *m = MainForm()) m->OpenChildForm(formClass, caption);
    };
    s.UploadPicture = [](int type, int roomId, const QString &userId, const QString &saveName, const QString &fileName) {
        if (TfrmMain *m = MainForm()) m->CreateSendImgThread(type, roomId, userId, saveName, fileName);
    };
    s.ShowHint = [](const QString &title, const QString &html) { ShowShellHint(title, html); };
    s.IMMessageFont = [] {
        TfrmMain *m = MainForm();
        // Without a main window the default font is returned, and a font passed to
        // SetIMMessageFont is dropped.
        return m ? m->IMMessageFont : TUserConfig::DefaultIMFont();
    };
    s.SetIMMessageFont = [](const TFontSetting &f) {
        if (TfrmMain *m = MainForm()) m->IMMessageFont = f;
    };
    return s;
}

} // namespace

TShellLink &Shell()
{
    static TShellLink link = MainWindowLink();
    return link;
}

// Assigning in place keeps references from Shell() valid but discards every replaced hook, and
// leaves CreateNewRoom empty because MainWindowLink does not set it.
void ResetShell() { Shell() = MainWindowLink(); }

} // namespace kirune
