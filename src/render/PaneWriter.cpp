/*
 * Turns received room items and notices into writes on a pane. Fragments pass through one local
 * helper that turns down a null pane or blank text before TPane::writeLine, while notices are
 * first saved to a file that the pane then loads. RenderRoomLine only builds a line and names its
 * pane, leaving the writing to the caller.
 */
#include "render/PaneWriter.h"

#include "core/Records.h"
#include "platform/base/CodePage.h"
#include "platform/web/HtmlPane.h"
#include "render/Render.h"
#include "settings/PathInfo.h"

#include <QSaveFile>
#include <QUrl>

namespace kirune {

namespace {

bool write(TPane *pane, const QString &fragment, bool scrollToEnd, bool allowScrollBar, bool instructionStep)
{
    if (!pane || fragment.trimmed().isEmpty())
        return false;
    return pane->writeLine(fragment, scrollToEnd, allowScrollBar, instructionStep);
}

} // namespace

bool WriteHtml(TPane *pane, const QString &fragment, bool scrollToEnd, bool allowScrollBar)
{
    return write(pane, fragment, scrollToEnd, allowScrollBar, true);
}

bool WritePageHtml(TPane *pane, const QString &fragment, bool scrollToEnd, bool allowScrollBar)
{
    return write(pane, fragment, scrollToEnd, allowScrollBar, false);
}

QString NoticeFileOf(int kind, const QString &userId)
{
    switch (kind) {
    case 0: return TPathInfo::SysNoticeFile(userId);
    case 1: return TPathInfo::DeptNoticeFile(userId);
    case 2: return TPathInfo::RoomNoticeFile(userId);
    default: return QString();
    }
}

bool ShowNoticeHtml(TPane *pane, int kind, const QString &html, const QString &userId)
{
    const QString file = NoticeFileOf(kind, userId);
    if (file.isEmpty())
        return false;
    return ShowNoticeHtmlInFile(pane, html, file);
}

bool ShowNoticeHtmlInFile(TPane *pane, const QString &html, const QString &file)
{
    // QSaveFile writes to a temporary file and puts it in place at commit, so a failed open or
    // write leaves the previous notice as it was.
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(TCodePage::fromUnicode(html));
    if (!f.commit())
        return false;
    // This comes after commit because the pane reads the file by its path. The encoding named is
    // the one the text was just written in. With a null pane the file is still saved and the
    // result is true.
    if (pane)
        pane->showFile(file, QString::fromLatin1(TCodePage::name()));
    return true;
}

TRoomPane RoomPaneOf(TInfoType kind)
{
    switch (kind) {
    case IT_AloneMes: return TRoomPane::Alone;
    case IT_ZhiLin: return TRoomPane::Instruction;
    case IT_Notice: return TRoomPane::Notice;
    default: return TRoomPane::Public;
    }
}

std::optional<TRoomLine> RenderRoomLine(TInfoType kind, const TBaseInfoItem &item, const QString &name,
                                        const QString &content)
{
    // RoomPaneOf answers Public for unknown kinds too, so the pane alone does not show that a line
    // is drawable; the default case below does.
    TRoomLine line{RoomPaneOf(kind), {}};
    switch (kind) {
    case IT_PubMes:
    case IT_AloneMes:
        line.Html = BuildMessageHtml(item.FromUserType, name, item.CreateDate, content, item.FontString);
        break;
    case IT_ZhiLin:
        // Instructions carry no sender line.
        line.Html = BuildMessageHtml(item.FromUserType, QString(), item.CreateDate, content, item.FontString);
        break;
    case IT_Notice: line.Html = content; break;
    case IT_UserLogin: line.Html = LoginLineHtml(name); break;
    default: return std::nullopt;
    }
    return line;
}

void ApplyRenderPaths()
{
    THtmlPane::setDefaultBaseUrl(QUrl::fromLocalFile(TPathInfo::ImagesPath()));
}

} // namespace kirune
