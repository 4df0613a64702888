#include "shell/ui/MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

namespace kirune {

namespace {
TMessageBoxHook &Hook()
{
    static TMessageBoxHook hook;
    return hook;
}
} // namespace

TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook)
{
    TMessageBoxHook old = std::move(Hook());
    Hook() = std::move(hook);
    return old;
}

bool ShowMessageBox(const QString &text, const QString &caption, TMsgIcon icon, bool okCancel,
                    QWidget *parent)
{
    TMessageBoxRequest req{text, caption, icon, okCancel};
    if (Hook()) return Hook()(req);

    QMessageBox::Icon qicon = QMessageBox::NoIcon;
    switch (icon) {
    case TMsgIcon::Information: qicon = QMessageBox::Information; break;
    case TMsgIcon::Warning: qicon = QMessageBox::Warning; break;
    case TMsgIcon::Error: qicon = QMessageBox::Critical; break;
    case TMsgIcon::Question: qicon = QMessageBox::Question; break;
    case TMsgIcon::None: break;
    }
    QMessageBox box(qicon, caption, text,
                    okCancel ? (QMessageBox::Ok | QMessageBox::Cancel) : QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok;
}

void ShowPlainMessage(const QString &text, QWidget *parent)
{
    QString caption = QApplication::applicationDisplayName();
    if (caption.isEmpty()) caption = QStringLiteral("Zentavo Kirune");
    ShowMessageBox(text, caption, TMsgIcon::None, false, parent);
}

} // namespace kirune
