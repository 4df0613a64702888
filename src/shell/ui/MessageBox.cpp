/*
 * Shows the shell's modal message boxes and reduces the button pressed to a bool. The public
 * functions pack their arguments into a TMessageBoxRequest and hand it to Show, which passes it to
 * an installed hook or else runs a QMessageBox. ShowPlainMessage goes through ShowMessageBox, so a
 * hook receives its text as well.
 */
#include "shell/ui/MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace kirune {

namespace {

QMessageBox::Icon BoxIcon(TMsgIcon icon)
{
    switch (icon) {
    case TMsgIcon::Information: return QMessageBox::Information;
    case TMsgIcon::Warning: return QMessageBox::Warning;
    case TMsgIcon::Error: return QMessageBox::Critical;
    case TMsgIcon::Question: return QMessageBox::Question;
    case TMsgIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

bool Show(const TMessageBoxRequest &req, QWidget *parent)
{
    // The hook's answer stands for the user's, and returning here means that no widget is built at
    // all.
    if (const TMessageBoxHook &hook = MessageBoxHook()) return hook(req);
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    // YesNo is tested first, so it wins if a request has both flags set.
    if (req.YesNo) buttons = QMessageBox::Yes | QMessageBox::No;
    else if (req.OkCancel) buttons = QMessageBox::Ok | QMessageBox::Cancel;
    QMessageBox box(BoxIcon(req.Icon), req.Caption, req.Text, buttons, parent);
    // With Qt's automatic detection, text that looks like HTML would be rendered as markup instead
    // of shown as written.
    box.setTextFormat(Qt::PlainText);
    if (req.YesNo) {
        // The interface's own words, whatever the toolkit's translation.
        box.button(QMessageBox::Yes)->setText(QStringLiteral("是"));
        box.button(QMessageBox::No)->setText(QStringLiteral("否"));
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    }
    box.setDefaultButton(QMessageBox::Ok);
    // Qt takes a sole button as the escape button, so dismissing an OK-only box with Escape still
    // gives true; with Cancel present it gives false.
    return box.exec() == QMessageBox::Ok;
}

} // namespace

bool ShowMessageBox(const QString &text, const QString &caption, TMsgIcon icon, bool okCancel,
                    QWidget *parent)
{
    TMessageBoxRequest req{text, caption, icon, okCancel};
    return Show(req, parent);
}

bool AskYesNo(const QString &text, const QString &caption, TMsgIcon icon, QWidget *parent)
{
    TMessageBoxRequest req{text, caption, icon, false};
    req.YesNo = true;
    return Show(req, parent);
}

void ShowPlainMessage(const QString &text, QWidget *parent)
{
    QString caption = QApplication::applicationDisplayName();
    if (caption.isEmpty()) caption = QStringLiteral("Zentavo Kirune");
    ShowMessageBox(text, caption, TMsgIcon::None, false, parent);
}

} // namespace kirune
