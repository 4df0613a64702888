#pragma once
// The information pages: the page table (which address, sign-on, tool bar,
// loading panel, right-click filter, new-window handling per window), the
// child pages of the main window, and the openers the room window and the
// back office use.
#include "info/web/WebPageForm.h"

#include <QString>

class QDialog;
class QWidget;

namespace kirune {

// The setup of a main-window page by its form class ("TfrmJifen", "TfrmNews"
// ...); an empty FormClass when there is no such page.
TWebPageSetup PageSetup(const QString &formClass);
// Every form class PageSetup knows.
QStringList PageFormClasses();
// The page window of a form class (no parent), or null.
TfrmWebPage *CreatePageForm(const QString &formClass);

// Openers. The room pages are windows of their own, freed when closed.
QWidget *ShowRoomNotes(const QString &roomId, const QString &roomName);
QWidget *ShowRoomBox(const QString &roomId, const QString &roomName, const QString &endDate);
QWidget *ShowRoomGold(const QString &roomId, const QString &roomName);
// The expert window is modal.
void ShowExpertProfile(const QString &operId, QWidget *owner = nullptr);
void ShowChiefExpert(const QString &operId, const QString &expertName, const QString &captionPrefix,
                     QWidget *owner = nullptr);
QWidget *ShowNewsDetail(const QString &title, const QString &address);

// The caption of the treasure-box window.
QString RoomBoxCaption(const QString &roomName, const QString &endDate);

// The expert window before it runs modally (tests drive it).
QDialog *CreateExpertDialog(const QString &operId, const QString &caption, QWidget *owner);

} // namespace kirune
