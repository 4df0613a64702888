#pragma once
// What a talk window shows and allows, without windows: the partner's lines
// by partner type, the partner page, the send rules and the partner record
// of a user who is not in the friend list.
#include "core/Records.h"

#include <QString>

namespace kirune {

// The top of a talk window for one partner, as the own user sees it.
struct TPartnerView {
    QString PageName;   // the partner page "/expert/<PageName>.html"
    QString Desc;       // LbDesc
    QString Desc2;      // LbDesc2
    bool Desc2Styled = false; // LbDesc2 in bold underlined type (expert partner)
    bool RiskNotice = false;  // the risk notice starts the message pane
};

TPartnerView PartnerViewOf(int ownUserType, const TMeInfo &partner);

// nickname + " [" + user ID + "]" (the partner line and the own line).
QString UserLine(const QString &nickName, const QString &userId);
// "与 " + nickname + " 交谈中".
QString TalkCaption(const QString &nickName);
// Caption of a window whose partner is not known yet.
QString DefaultTalkCaption();

// The risk notice written into the message pane of an expert partner.
QString RiskNoticeHtml();

// Address of a partner page: the expert page of the FTP server's host
// (ExpertPageAddress), the same builder as the room window's expert pane.
QString PartnerPageUrl(const QString &ftpHost, const QString &pageName);

// The send rules, in the order they are tested.
enum class TSendCheck { Empty, Offline, NoDisturb, Ok };
TSendCheck CheckSend(const QString &input, int ownUserType, const TMeInfo &partner);
// The message of a refused send (empty for Empty and Ok).
QString SendRefusal(TSendCheck check);

// The partner record of a talk whose partner is not in the friend list
// (an expert writing to a customer): built from the message's sender fields
// when the partner sent it, from its receiver fields when the own user did.
// The partner counts as online and reachable: the message just came through.
TMeInfo PartnerFromMessage(const TMessageItem &item, const QString &ownUserId);

// The record of a partner known only by ID: neutral values (no type, name =
// ID, online so that sending is tried; the service answers for an absent
// partner by echoing the message to the sender only).
TMeInfo NeutralPartner(const QString &userId);

} // namespace kirune
