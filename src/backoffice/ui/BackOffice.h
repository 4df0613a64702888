#pragma once
// The back office as the rest of the client sees it: the registration of its
// commands with the main window, and the windows other subsystems open.
#include <QDate>
#include <QString>

class QWidget;

namespace kirune {

class TfrmCustomer;

// Registers "TfrmPwdModify", "TfrmOperator", "TfrmDept", "TfTeachTime",
// "TfrmCustomer", "TfrmExpert", ShowAdviser and ShowLoginLog with the shell.
void RegisterBackOffice();

// The customer window: shown again when it exists, else created (one instance).
TfrmCustomer *ShowCustomerWindow();
// The login log of one account (modal).
void ShowLoginLog(const QString &operId, QWidget *parent);
// The login chart over the given days and owner filter (modal).
void ShowLoginChart(const QString &owner, const QDate &from, const QDate &to, QWidget *parent);
// The adviser lookup of a customer account (opens and closes the connection).
void ShowAdviser(const QString &userId, QWidget *parent);
// The modal back-office dialogs, each after the connection check.
void ShowPwdModify(QWidget *parent);
void ShowOperatorWindow(QWidget *parent);
void ShowDeptWindow(QWidget *parent);
void ShowTeachTime(QWidget *parent);
void ShowExpertWindow(QWidget *parent);

} // namespace kirune
