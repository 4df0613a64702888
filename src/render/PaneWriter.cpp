#include "render/PaneWriter.h"

#include "platform/base/CodePage.h"
#include "platform/web/HtmlPane.h"
#include "settings/PathInfo.h"

#include <QSaveFile>
#include <QUrl>

namespace kirune {

namespace {

bool write(THtmlPane *pane, const QString &fragment, bool scrollToEnd, bool allowScrollBar, bool instructionStep)
{
    if (!pane || fragment.trimmed().isEmpty())
        return false;
    pane->appendHtml(fragment);
    pane->styleBody(allowScrollBar, instructionStep);
    if (scrollToEnd)
        pane->scrollToEnd();
    return true;
}

} // namespace

bool WriteHtml(THtmlPane *pane, const QString &fragment, bool scrollToEnd, bool allowScrollBar)
{
    return write(pane, fragment, scrollToEnd, allowScrollBar, true);
}

bool WritePageHtml(THtmlPane *pane, const QString &fragment, bool scrollToEnd, bool allowScrollBar)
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

bool ShowNoticeHtml(THtmlPane *pane, int kind, const QString &html, const QString &userId)
{
    const QString file = NoticeFileOf(kind, userId);
    if (file.isEmpty())
        return false;
    return ShowNoticeHtmlInFile(pane, html, file);
}

bool ShowNoticeHtmlInFile(THtmlPane *pane, const QString &html, const QString &file)
{
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(TCodePage::fromUnicode(html));
    if (!f.commit())
        return false;
    if (pane) {
        pane->setDefaultTextEncoding(QString::fromLatin1(TCodePage::name()));
        pane->navigateFile(file);
    }
    return true;
}

void ApplyRenderPaths()
{
    THtmlPane::setDefaultBaseUrl(QUrl::fromLocalFile(TPathInfo::ImagesPath()));
}

} // namespace kirune
