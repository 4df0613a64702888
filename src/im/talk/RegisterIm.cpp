#include "im/talk/RegisterIm.h"

#include "im/fileshare/FileShareForm.h"
#include "im/talk/TalkForm.h"
#include "shell/ui/MainForm.h"
#include "shell/ui/ShellRegistry.h"

namespace kirune {

void RegisterIm()
{
    TShellRegistry &r = ShellRegistry();
    r.CreateTalkForm = [](const QString &userId) -> ITalkForm * {
        TfrmMain *main = MainForm();
        if (!main) return nullptr;
        auto *w = new TfrmTalk(main->Client());
        w->SetToUserID(userId);
        return w;
    };
    r.CreateFileShareForm = [](const QString &userId) -> IFileShareForm * {
        TfrmMain *main = MainForm();
        if (!main) return nullptr;
        auto *w = new TfrmFileShare(main->Client());
        w->SetToUserID(userId);
        return w;
    };
}

} // namespace kirune
