#pragma once
// A font dialog that also picks the text colour, as message and notice fonts
// carry one: the toolkit's font chooser with a colour button beside OK.
#include <QColor>
#include <QDialog>
#include <QFont>

class QFontDialog;
class QPushButton;

namespace kirune {

class TFontColorDialog : public QDialog {
    Q_OBJECT
public:
    TFontColorDialog(const QFont &font, const QColor &color, QWidget *parent = nullptr);

    QFont SelectedFont() const;
    QColor SelectedColor() const { return FColor; }
    void SetSelectedColor(const QColor &color);

    QFontDialog *FontChooser = nullptr;
    QPushButton *BtnColor = nullptr;

private:
    QColor FColor;
};

// Runs the dialog modally; on OK writes the choice back and returns true.
bool PickFontAndColor(QWidget *parent, QFont &font, QColor &color);

} // namespace kirune
