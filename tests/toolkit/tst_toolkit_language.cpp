// Standard buttons and the text boxes' context menu speak Chinese once the
// toolkit's translations are loaded; texts the windows set stay as they are.
#include "platform/base/ToolkitLanguage.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

using namespace kirune;

// Loads the toolkit's translations once in initTestCase and then reads texts from widgets created
// afterwards, without showing them. If loading fails, Qt Test skips the remaining slots, so a
// missing package gives one clear failure. standardButtons_data supplies button and text pairs to
// standardButtons; the other slots stand alone.
class TstToolkitLanguage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(LoadToolkitTranslations(), "qt6-translations-l10n is not installed"); }
    void standardButtons_data();
    void standardButtons();
    void contextMenuOfTextBox();
    void ownTextsStay();
};

void TstToolkitLanguage::standardButtons_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("text");
    QTest::newRow("OK") << int(QDialogButtonBox::Ok) << QStringLiteral("确定");
    QTest::newRow("Cancel") << int(QDialogButtonBox::Cancel) << QStringLiteral("取消");
    QTest::newRow("Yes") << int(QDialogButtonBox::Yes) << QStringLiteral("是");
    QTest::newRow("No") << int(QDialogButtonBox::No) << QStringLiteral("否");
}

void TstToolkitLanguage::standardButtons()
{
    QFETCH(int, button);
    QFETCH(QString, text);
    QDialogButtonBox box{QDialogButtonBox::StandardButtons(button)};
    // The toolkit may add an accelerator ("确定(&O)").
    QString shown = box.button(QDialogButtonBox::StandardButton(button))->text();
    // Strips a bracketed accelerator or a bare ampersand, so "确定(&O)" and "&确定" both compare as
    // "确定".
    shown.remove(QRegularExpression(QStringLiteral("\\(&.\\)|&")));
    QCOMPARE(shown, text);
}

void TstToolkitLanguage::contextMenuOfTextBox()
{
    QLineEdit edit;
    edit.setText(QStringLiteral("abc"));
    // The caller owns the menu that Qt creates here, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    for (QAction *a : menu->actions()) texts << a->text();
    const QString all = texts.join(QLatin1Char('|'));
    // Looks for parts of the joined text, because an entry may also carry an accelerator or a
    // shortcut.
    QVERIFY2(all.contains(QStringLiteral("复制")) && all.contains(QStringLiteral("粘贴")), qPrintable(all));
}

void TstToolkitLanguage::ownTextsStay()
{
    QMessageBox box;
    QPushButton *b = box.addButton(QStringLiteral("上传"), QMessageBox::AcceptRole);
    // A text given by the caller is not looked up in the translations.
    QCOMPARE(b->text(), QStringLiteral("上传"));
}

QTEST_MAIN(TstToolkitLanguage)
#include "tst_toolkit_language.moc"
