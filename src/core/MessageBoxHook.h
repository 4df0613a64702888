#pragma once
// The one seam through which a test sees and answers the client's modal
// messages, without a blocking dialog: the application client's own message
// (when no window handles it), the shell's message boxes and questions
// (shell/ui/MessageBox.h) and the back office's (backoffice/ui/BoUi.h) all
// ask MessageBoxHook() first and show nothing themselves when one is
// installed. It is the only test hook of its kind in the client's headers.
#include <QString>

#include <functional>

namespace kirune {

enum class TMsgIcon { None, Information, Warning, Error, Question };

struct TMessageBoxRequest {
    QString Text;
    QString Caption;
    TMsgIcon Icon = TMsgIcon::Information;
    bool OkCancel = false; // OK and Cancel buttons instead of OK alone
    bool YesNo = false;    // a question: Yes ("是") and No ("否")
};

// Gets every message instead of the real box; returns true for OK (or Yes).
using TMessageBoxHook = std::function<bool(const TMessageBoxRequest &)>;

// Installs a replacement for the real message boxes; an empty hook restores
// them. Returns the previous hook. Main thread only.
TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook);

// The installed hook; empty when the real boxes are shown.
const TMessageBoxHook &MessageBoxHook();

} // namespace kirune
