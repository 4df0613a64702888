#pragma once
// The HTML format of everything a user reads in a room, a talk, the history
// viewer or a notice pane: the font description that travels with each
// message, face and picture tokens, typed text to HTML, and the fragment built
// for each kind of item. Plain functions without state, for the UI thread.
#include "settings/PathInfo.h"

#include <QString>
#include <QStringList>

class QFont;
class QColor;

namespace kirune {

// The font description carried by messages and instructions ("font" key):
// a compact JSON object with "name", "size", "color", "bold", "italic",
// "underline". Color is the toolkit's 0x00BBGGRR value.
struct TFontDesc {
    QString Name;
    int Size = 0;
    quint32 Color = 0;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    // False when the text it was read from was not a JSON object: the
    // fragments then leave family, colour and size to the pane's default.
    bool Valid = true;

    bool operator==(const TFontDesc &o) const;
};

// --- settings of the picture server -----------------------------------------
// Base address of room pictures, ending in "/chat/images/". A picture md5 is
// addressed as ChatImageRoot() + md5 + ".jpg". Set once from the settings.
QString ChatImageRoot();
void SetChatImageRoot(const QString &root);

// --- font description ---------------------------------------------------------
QString FontToJson(const TFontDesc &font);
QString FontToJson(const QFont &font, const QColor &color);
// Missing keys read as empty, 0 or false. Text that is not a JSON object gives
// a description with Valid = false.
TFontDesc JsonToFont(const QString &text);
// Toolkit conversions (family, point size and styles; the colour separately).
QFont DescToQFont(const TFontDesc &desc);
QColor DescToQColor(const TFontDesc &desc);
TFontDesc QFontToDesc(const QFont &font, const QColor &color);
// 0x00BBGGRR <-> QColor.
quint32 ColorValueOf(const QColor &color);
QColor ColorFromValue(quint32 value);

// "#RRGGBB", upper-case hexadecimal.
QString ColorToHtml(quint32 color);

// --- tokens -----------------------------------------------------------------
// Face file name of face n (1..120): "07.Gif", "100.Gif".
QString FaceFileName(int n);
// "[face:07.gif]" — the lower-cased "[Face:" + file name + "]".
QString MakeFaceTag(const QString &faceFileName);
// "[img:<md5>]" lower-cased; 38 characters for a 32-digit md5.
QString MakeImgTag(const QString &md5);
// True for exactly 32 hexadecimal digits.
bool IsPictureMd5(QStringView text);

// --- typed text ---------------------------------------------------------------
// Escapes &, <, > ; a line break becomes "&nbsp;<br>" (the line feed stays);
// a blank becomes "&nbsp;". With detectLinks, "http://" addresses (any case)
// become links up to the next "&nbsp;".
QString TextToHtml(const QString &text, bool detectLinks);

// --- fragments ------------------------------------------------------------------
// Room and talk message: header chosen by the sender's user type, then the
// body in the sender's font. The first valid picture token is expanded with
// ChatImageRoot().
QString BuildMessageHtml(int userType, const QString &name, const QString &date,
                         const QString &content, const QString &fontJson);
// History viewer entry: the plain header, then the same body; no picture expansion.
QString BuildHistoryHtml(const QString &name, const QString &content,
                         const QString &fontJson, const QString &date);
// Red system line; every "(*#?$*)" becomes the title.
QString BuildSystemLineHtml(const QString &title, const QString &text);
QString BuildHintHtml(const QString &innerHtml);
// Room notice (text through TextToHtml with links) in the given font.
QString BuildNoticeHtml(const QString &text, const TFontDesc &font);
// System and department notices.
QString BuildStyledTextHtml(const QString &text, const TFontDesc &font);
// Inline picture with the md5 as element id, linked to ChatImageRoot().
QString BuildImageHtml(const QString &md5, const QString &src);
// Replaces every face token (any case) by its picture in facePath (which ends
// in a path delimiter).
QString FacesToHtml(const QString &html, const QString &facePath);

// The font part shared by the message body, notices and styled text:
// ";font-family:..;color:#..;font-size:..pt[;font-weight:bold][;font-style:italic];text-decoration:[ underline ]".
QString FontStyleHtml(const TFontDesc &font);

// --- received room messages -----------------------------------------------------
// Content received from the server, ready to show and to store: cleaned of
// script, faces expanded, and for each picture of the message's picture list
// (imgData, {"imagelist":[{"filename":"<md5>.jpg"},...]}) the display copy
// shows the waiting picture and the stored copy the uploaded file's address.
// Without a picture list both copies are the same.
struct TReceivedContent {
    QString Display;
    QString Stored;
};
TReceivedContent PrepareReceivedContent(const QString &content, const QString &imgData,
                                        const QString &facePath, const QString &waitImgFile,
                                        const QString &imageWebRoot);
// A received record (room message, instruction, one-to-one message) as it is
// shown and as it is kept in the local history: its content split once by
// PrepareReceivedContent, with the program's face folder and waiting picture.
template <class Item>
struct TReceivedCopies {
    Item Display;
    Item Stored;
};
template <class Item>
TReceivedCopies<Item> SplitReceived(const Item &item, const QString &imgData, const QString &imageWebRoot)
{
    const TReceivedContent c = PrepareReceivedContent(item.Content, imgData, TPathInfo::FacePath(),
                                                      TPathInfo::WaitImgFile(), imageWebRoot);
    TReceivedCopies<Item> copies{item, item};
    copies.Display.Content = c.Display;
    copies.Stored.Content = c.Stored;
    return copies;
}
// The file names of a picture list that are safe to expand (md5 + extension).
QStringList ImageListFileNames(const QString &imgData);

// --- fixed fragments of the rooms -------------------------------------------------
// Written into a room's public pane when the room window opens.
QString RoomGuideHtml();
// Red line: a new room's first notice and hints to a removed or promoted user.
QString RedLineHtml(const QString &text);
// A new room's first notice text.
QString NewRoomNoticeText();
// "【系统消息】" line announcing that a user came in.
QString LoginLineHtml(const QString &userName);

// Escapes &, <, >, " for text placed into HTML (names, dates).
QString HtmlEscape(const QString &text);

// True when a message's content keeps to the service's bound
// (TQZOption::MaxMessageChars); the service drops a longer one unseen, so
// the windows refuse it before sending, with MessageTooLongText().
bool FitsMessageBound(const QString &content);
QString MessageTooLongText();

// The page of an expert (or of a fixed page name) on the service's web site:
// "expert/<name>.html" on `host` through TQZOption::HostAddress, so the web
// port setting applies. The one address of that page: the room window's
// expert pane and the talk window's partner pane both use it. Only the last
// path element of the name is used, percent-encoded, so a name cannot lead
// out of the folder.
QString ExpertPageAddress(const QString &host, const QString &pageName);

// The expert account named by a link's "operid" query item (name compared
// without case, surrounding quotes dropped); empty when the link has none.
// The pages and the talk window's partner pane read expert links with it.
QString ExpertIdOfLink(const QString &href);

} // namespace kirune
