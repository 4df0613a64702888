#pragma once
// Every modal message of the shell goes through ShowMessageBox, so that a
// test can capture text and caption without a blocking dialog. The real
// implementation is a QMessageBox run modally (its nested event loop keeps
// the network, the timers and the popups going).
#include "core/MessageBoxHook.h"

#include <QString>

class QWidget;

namespace kirune {

// A test answers these through SetMessageBoxHook (core/MessageBoxHook.h).

// Shows a modal message box. Returns true for OK.
bool ShowMessageBox(const QString &text, const QString &caption = QStringLiteral("提示"),
                    TMsgIcon icon = TMsgIcon::Information, bool okCancel = false,
                    QWidget *parent = nullptr);

// Asks a yes/no question ("是" / "否"; Yes is the default button, Escape
// answers No).
// Returns true for Yes.
bool AskYesNo(const QString &text, const QString &caption = QStringLiteral("提示"),
              TMsgIcon icon = TMsgIcon::Question, QWidget *parent = nullptr);

// A plain message: the application title as caption and no icon.
void ShowPlainMessage(const QString &text, QWidget *parent = nullptr);

} // namespace kirune
