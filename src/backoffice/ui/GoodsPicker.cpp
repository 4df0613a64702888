/*
 * Shows the goods as a tick list and joins the ticked codes with commas, or turns such a string of
 * codes into names. TfrmGoods starts with the given codes as its result and replaces them only on
 * confirmation, so leaving the dialog any other way changes nothing. Both free functions open the
 * connection before they read; when that fails, PickGoods hands back its input while
 * ShowGoodsNames returns false.
 */
#include "backoffice/ui/GoodsPicker.h"

#include "backoffice/ui/BoUi.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kirune {

TfrmGoods::TfrmGoods(const QString &codes, QWidget *parent) : QDialog(parent), FResult(codes)
{
    setWindowTitle(QStringLiteral("交易品种"));
    setObjectName(QStringLiteral("frmGoods"));
    MarkBoWindow(this);
    auto *lay = new QVBoxLayout(this);
    lvGoods = new QTreeWidget(this);
    lvGoods->setObjectName(QStringLiteral("lvGoods"));
    lvGoods->setRootIsDecorated(false);
    lvGoods->setHeaderLabels({QStringLiteral("品种代码"), QStringLiteral("品种名称"), QStringLiteral("交易所")});
    lay->addWidget(lvGoods);
    const QStringList wanted = SplitCommaList(codes);
    // Another back-office window may have closed the shared connection:
    // reopen it as every command does.
    if (EnsureDbConnected(this)) BoRun(this, [&] {
        for (const auto &row : BoData().Goods.List().Rows) {
            auto *item = new QTreeWidgetItem(lvGoods, {row[0].toString(), row[1].toString(), row[2].toString()});
            item->setCheckState(0, wanted.contains(row[0].toString()) ? Qt::Checked : Qt::Unchecked);
        }
    });
    lvGoods->header()->resizeSections(QHeaderView::ResizeToContents);
    auto *buttons = new QHBoxLayout;
    auto add = [&](const QString &caption, const QString &name) {
        auto *b = new QPushButton(caption, this);
        b->setObjectName(name);
        buttons->addWidget(b);
        return b;
    };
    // Captures only this, because the click handlers keep a copy and run after the constructor's
    // locals are gone; add can capture by reference since it is called only in here.
    auto setAll = [this](Qt::CheckState s) {
        for (int i = 0; i < lvGoods->topLevelItemCount(); ++i) lvGoods->topLevelItem(i)->setCheckState(0, s);
    };
    connect(add(QStringLiteral("  全选"), QStringLiteral("btnAll")), &QPushButton::clicked, this, [setAll] { setAll(Qt::Checked); });
    connect(add(QStringLiteral("  取消"), QStringLiteral("btnNone")), &QPushButton::clicked, this, [setAll] { setAll(Qt::Unchecked); });
    connect(add(QStringLiteral("  确认"), QStringLiteral("btnOk")), &QPushButton::clicked, this, [this] {
        // Codes come out in list order, not in the order passed in: with rows A, B, C the input
        // "C,A" is confirmed as "A,C". With nothing ticked the result is an empty string.
        QStringList picked;
        for (int i = 0; i < lvGoods->topLevelItemCount(); ++i)
            if (lvGoods->topLevelItem(i)->checkState(0) == Qt::Checked) picked << lvGoods->topLevelItem(i)->text(0);
        FResult = picked.join(QLatin1Char(','));
        accept();
    });
    connect(add(QStringLiteral("  退出"), QStringLiteral("btnQuit")), &QPushButton::clicked, this, &QDialog::reject);
    lay->addLayout(buttons);
    resize(460, 420);
}

QString PickGoods(const QString &codes, QWidget *parent)
{
    if (!EnsureDbConnected(parent)) return codes;
    TfrmGoods dlg(codes, parent);
    if (dlg.exec() == QDialog::Accepted) return dlg.Result();
    return codes;
}

} // namespace kirune

namespace kirune {

bool ShowGoodsNames(QWidget *parent, const QString &codes, QString *names)
{
    // No codes means no names, which counts as success and needs no connection.
    if (SplitCommaList(codes).isEmpty()) {
        names->clear();
        return true;
    }
    if (!EnsureDbConnected(parent)) return false;
    return BoRun(parent, [&] { *names = BoData().Goods.CodesToNames(codes); });
}

} // namespace kirune
