/*
 * Fills the shell registry's two factory slots with functions that create a talk window or a
 * shared-file window and set its partner before returning it, or return null while the shell has
 * no client.
 */
#include "im/talk/RegisterIm.h"

#include "im/fileshare/FileShareForm.h"
#include "im/talk/TalkForm.h"
#include "shell/ui/Shell.h"
#include "shell/ui/ShellRegistry.h"

namespace kirune {

void RegisterIm()
{
    TShellRegistry &r = ShellRegistry();
    r.CreateTalkForm = [](const QString &userId) -> ITalkForm * {
        TQmvAppClient *client = Shell().Client();
        if (!client) return nullptr;
        auto *w = new TfrmTalk(client);
        w->SetToUserID(userId);
        return w;
    };
    r.CreateFileShareForm = [](const QString &userId) -> IFileShareForm * {
        TQmvAppClient *client = Shell().Client();
        if (!client) return nullptr;
        auto *w = new TfrmFileShare(client);
        w->SetToUserID(userId);
        return w;
    };
}

} // namespace kirune
