/*
 * Lets the user choose a font and a colour in one dialog by embedding Qt's font chooser above a
 * colour button. The font stays in the chooser until it is read, while the colour is held in
 * FColor and mirrored by the button's icon. PickFontAndColor runs the dialog and copies both back
 * on OK.
 */
#include "shell/notices/FontColorDialog.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace kirune {

TFontColorDialog::TFontColorDialog(const QFont &font, const QColor &color, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("字体"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // The font chooser lives inside this dialog, without its own buttons.
    FontChooser = new QFontDialog(font, this);
    FontChooser->setOption(QFontDialog::NoButtons, true);
    // QFontDialog is a top-level window by default; the plain widget flag lets it sit in this
    // dialog's layout.
    FontChooser->setWindowFlags(Qt::Widget);
    FontChooser->setCurrentFont(font);

    BtnColor = new QPushButton(QStringLiteral("颜色..."), this);
    BtnColor->setObjectName(QStringLiteral("BtnColor"));
    connect(BtnColor, &QPushButton::clicked, this, [this] {
        const QColor c = QColorDialog::getColor(FColor, this, QStringLiteral("颜色"));
        // Cancelling the colour dialog returns an invalid colour, so the earlier choice stays.
        if (c.isValid())
            SetSelectedColor(c);
    });
    // This must follow the creation of BtnColor, whose icon it sets; an invalid starting colour
    // becomes black.
    SetSelectedColor(color.isValid() ? color : QColor(Qt::black));

    auto *box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(BtnColor);
    bottom->addStretch(1);
    bottom->addWidget(box);
    auto *lay = new QVBoxLayout(this);
    lay->addWidget(FontChooser, 1);
    lay->addLayout(bottom);
}

QFont TFontColorDialog::SelectedFont() const { return FontChooser->currentFont(); }

void TFontColorDialog::SetSelectedColor(const QColor &color)
{
    // Colour and swatch change together here, so the button shows what SelectedColor will give.
    FColor = color;
    QPixmap swatch(16, 16);
    swatch.fill(color);
    BtnColor->setIcon(QIcon(swatch));
}

bool PickFontAndColor(QWidget *parent, QFont &font, QColor &color)
{
    TFontColorDialog dlg(font, color, parent);
    // On cancel the caller's font and color are left untouched.
    if (dlg.exec() != QDialog::Accepted)
        return false;
    font = dlg.SelectedFont();
    color = dlg.SelectedColor();
    return true;
}

} // namespace kirune
