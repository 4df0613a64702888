#pragma once
// The rules of phone messages that need no window: how a number is shown to
// the current user, how long a message may be, and how an imported file of
// numbers is read.
#include <QString>
#include <QStringList>

namespace kirune {

// Characters as the user counts them: every character one, whatever script
// (code points, not UTF-16 units).
int CharCount(const QString &text);
// The first n characters of text (code points).
QString LeftChars(const QString &text, int n);

// The sender prefix the request puts in front of the content:
// nickname + "[" + user ID + "]:".
QString PhoneSenderPrefix(const QString &nickName, const QString &userId);
// A phone message holds at most 70 characters, prefix included.
constexpr int kPhoneMessageLimit = 70;
// The characters left for the content after the prefix (never below 0).
int PhoneContentLimit(const QString &nickName, const QString &userId);
// The length rule label.
QString PhoneLengthRuleText(int limit);

// Staff (type 3) and administrators (99) see a number whole; everyone else
// sees its first four characters and "*******".
QString DisplayPhone(const QString &phone, int currentUserType);

// A phone number as the service accepts it: an optional "+" and 5 to 20 digits.
bool IsPhoneNumber(const QString &number);

// An imported file: each line trimmed and stripped of blanks and dashes;
// blank lines skipped; lines that are then not numbers are listed in
// `rejected` as they stood (trimmed).
QStringList ParsePhoneImport(const QString &fileText, QStringList *rejected);

// The numbers that a send really goes to: non-blank, each once.
QStringList DistinctPhones(const QStringList &numbers);

} // namespace kirune
