#pragma once
// Logs the main window in through its login dialog, as a user does: the
// dialog that Start() shows gets the account and the password, then the
// login button is clicked. beforeClick (optional) runs on the filled dialog
// first (a screenshot, a check). Returns what Start() returns.
#include "core/QmvAppClient.h"
#include "shell/ui/LoginForm.h"
#include "shell/ui/MainForm.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace kirune::test {

inline bool LoginThroughWindow(TfrmMain &main, int port, const QString &account,
                               const QString &password = QStringLiteral("demo"),
                               std::function<void(TfrmLogin *)> beforeClick = {})
{
    main.Client()->SetServer(QStringLiteral("127.0.0.1"), port);
    QTimer::singleShot(0, &main, [&main, account, password, beforeClick] {
        QPointer<TfrmLogin> dlg(main.LoginForm());
        if (!dlg) return;
        dlg->edUserName->setText(account);
        dlg->edPassword->setText(password);
        if (beforeClick) beforeClick(dlg);
        if (dlg) QTest::mouseClick(dlg->BtnLogin, Qt::LeftButton);
    });
    return main.Start();
}

} // namespace kirune::test
