#pragma once
// The about box: the application title and the version.
#include <QDialog>
#include <QString>

class QLabel;

namespace kirune {

class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    // AppTitle and AppVersion as the login context holds them.
    TfrmAbout(const QString &AppTitle, const QString &AppVersion, QWidget *parent = nullptr);

    QLabel *LbTitle = nullptr;
    QLabel *LbVersion = nullptr;
};

// The application's own title, shown in the about box's title label.
QString ApplicationTitleText();

// Opens the about box modally for the login context's AppTitle and
// AppVersion and frees it.
void ShowAbout(QWidget *parent = nullptr);
// The same with explicit values.
void ShowAbout(const QString &AppTitle, const QString &AppVersion, QWidget *parent = nullptr);

} // namespace kirune
