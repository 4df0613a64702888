/*
 * Puts together the share text and offers it in a small dialog for copying. The constructor builds
 * the text once, from the download address in the settings and the user's values, and places it in
 * a read-only field. CopyShare takes it from that field again, so the clipboard gets what the user
 * sees.
 */
#include "info/web/ShareDialog.h"

#include "core/Enums.h"
#include "settings/Settings.h"
#include "shell/ui/MessageBox.h"

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kirune {

QString ShareText(const QString &downloadUrl, int userType, const QString &userId, const QString &ibOperId)
{
    QString last = QStringLiteral("下载地址： ") + downloadUrl;
    // Type 4 with account "a7" ends the last line in "?id=a7"; an expert without an ID keeps the
    // bare address, as do the remaining types.
    if (userType == 4) last += QStringLiteral("?id=") + userId;
    else if (userType == USER_Expert && !ibOperId.isEmpty()) last += QStringLiteral("?id=") + ibOperId;
    const QStringList lines = {
        QStringLiteral("Zentavo，中国领先的股票期货免费学习培训平台"),
        QString(),
        QStringLiteral("1、24小时全球财经新闻、股票期货实时行情"),
        QStringLiteral("2、专家在线答疑、培训、实盘指导"),
        QStringLiteral("3、海量股票、期货等金融投资知识学习"),
        QString(),
        QStringLiteral("专家资源：经济学家、证券期货公司研究院精英、私募基金经"),
        QStringLiteral("理、民间实盘高手"),
        QString(),
        last,
    };
    // The empty entries become blank lines between the paragraphs, and no newline follows the last
    // line.
    return lines.join(QLatin1Char('\n'));
}

TfrmAdv::TfrmAdv(int userType, const QString &userId, const QString &ibOperId, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmAdv"));
    setWindowTitle(QStringLiteral("Zentavo-分享"));
    auto *lay = new QVBoxLayout(this);
    mmShare = new QPlainTextEdit(this);
    mmShare->setObjectName(QStringLiteral("mmShare"));
    mmShare->setAccessibleName(QStringLiteral("分享内容"));
    mmShare->setReadOnly(true);
    mmShare->setPlainText(ShareText(TQZOption::DownloadUrl(), userType, userId, ibOperId));
    lay->addWidget(mmShare);
    btnCopy = new QPushButton(QStringLiteral("复制分享"), this);
    btnCopy->setObjectName(QStringLiteral("btnCopy"));
    lay->addWidget(btnCopy, 0, Qt::AlignRight);
    connect(btnCopy, &QPushButton::clicked, this, &TfrmAdv::CopyShare);
    resize(440, 300);
}

void TfrmAdv::CopyShare()
{
    // The selection only shows the user what was taken; the clipboard text comes from the whole
    // field, not from the selection.
    mmShare->selectAll();
    QApplication::clipboard()->setText(mmShare->toPlainText());
    ShowMessageBox(QStringLiteral("复制成功，请按键盘Ctrl+V或鼠标右键选择粘贴进行分享！"), QStringLiteral("提示"),
                   TMsgIcon::Information, false, this);
}

} // namespace kirune
