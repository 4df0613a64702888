/*
 * Fills two hooks of the shell registry, so the shell can open the compose and receipt windows
 * through callbacks instead of calling the window code itself.
 */
#include "sms/RegisterSms.h"

#include "core/QmvAppClient.h"
#include "core/Records.h"
#include "shell/ui/ShellRegistry.h"
#include "sms/PhoneMesForms.h"

namespace kirune {

void RegisterSms()
{
    TShellRegistry &r = ShellRegistry();
    // One user node: that user; a group node: every member.
    r.ComposePhoneMessage = [](const QList<const TMeInfo *> &recipients) {
        // An empty list, or a single null entry, takes the group branch.
        if (recipients.size() == 1 && recipients.first())
            SendPhoneMesToUser(recipients.first()->NickName, recipients.first()->PhoneNum);
        else
            SendPhoneMesToGroup(recipients);
    };
    r.ShowPhoneMessage = [](const TPhoneMesItem &item) { ShowRecPhoneMes(item); };
}

} // namespace kirune
