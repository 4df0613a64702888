/*
 * Builds the about box and runs it modally. ShowAbout with only a parent takes both texts from the
 * login context and forwards them to the explicit overload, which keeps the dialog on the stack
 * until exec returns. The passed title appears only in the window caption; the large label asks
 * ApplicationTitleText instead, so the two can differ.
 */
#include "shell/notices/AboutDialog.h"

#include "settings/LoginContext.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace kirune {

namespace {
// The product mark beside the texts: drawn, so the box needs no picture file.
QPixmap AboutPicture()
{
    QPixmap pm(64, 64);
    // A new pixmap has undefined content, so it is cleared first; the corners outside the rounded
    // square stay transparent.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x1f, 0x4e, 0x9c));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    // The shape was drawn with NoPen to have no outline; text is drawn with the pen, so without
    // this line the letter would not appear.
    p.setPen(Qt::white);
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(34);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(2, 2, 60, 60), Qt::AlignCenter, QStringLiteral("Z"));
    return pm;
}
} // namespace

QString ApplicationTitleText()
{
    // Qt returns the application name when no display name is set, so the literal is used only if
    // the result is still empty.
    const QString name = QGuiApplication::applicationDisplayName();
    return name.isEmpty() ? QStringLiteral("Zentavo Kirune") : name;
}

TfrmAbout::TfrmAbout(const QString &AppTitle, const QString &AppVersion, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(QStringLiteral("关于") + AppTitle);

    auto *picture = new QLabel(this);
    picture->setPixmap(AboutPicture());

    LbTitle = new QLabel(ApplicationTitleText(), this);
    LbTitle->setObjectName(QStringLiteral("LbTitle"));
    // Plain text stops QLabel from detecting markup and interpreting it.
    LbTitle->setTextFormat(Qt::PlainText);
    QFont tf = LbTitle->font();
    tf.setBold(true);
    tf.setPixelSize(18);
    LbTitle->setFont(tf);

    LbVersion = new QLabel(QStringLiteral("版本：Beta V") + AppVersion, this);
    LbVersion->setObjectName(QStringLiteral("LbVersion"));
    LbVersion->setTextFormat(Qt::PlainText);

    auto *ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("BtnOk"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto *texts = new QVBoxLayout;
    texts->addWidget(LbTitle);
    texts->addWidget(LbVersion);
    texts->addStretch(1);
    auto *top = new QHBoxLayout;
    top->addWidget(picture, 0, Qt::AlignTop);
    top->addSpacing(12);
    top->addLayout(texts, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    auto *lay = new QVBoxLayout(this);
    lay->addLayout(top);
    lay->addLayout(buttons);
    // The order matters: the minimum width must be set before adjustSize computes the size, which
    // setFixedSize then freezes.
    setMinimumWidth(320);
    adjustSize();
    setFixedSize(size());
}

void ShowAbout(const QString &AppTitle, const QString &AppVersion, QWidget *parent)
{
    TfrmAbout dlg(AppTitle, AppVersion, parent);
    dlg.exec();
}

void ShowAbout(QWidget *parent)
{
    ShowAbout(LoginContext().AppTitle, LoginContext().AppVersion, parent);
}

} // namespace kirune
