#pragma once
// The expert window, the expert form and card, and the two subscription lists
// (experts of an account, accounts of an expert).
#include "backoffice/ui/BoUi.h"

#include <QDialog>
#include <QWidget>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace kirune {

class THtmlPane;

class TfrmExpert : public QWidget {
    Q_OBJECT
public:
    explicit TfrmExpert(QWidget *parent = nullptr);
    ~TfrmExpert() override;
    void Query();
    void AddExpert();
    void EditCurrent();
    void DeleteSelected();
    void ShowCard();
    void ReloadAndSelect(qint64 no);
    TRowModel *Model() const { return FModel; }
    QTableView *Grid() const { return dbgExpert; }
    QLineEdit *edtName, *edtGoods;
    QComboBox *cbMethod, *cbDept;
    QPushButton *btnQuery, *btnAdd;
    QLabel *lblCount;
private:
    TRowModel *FModel;
    QTableView *dbgExpert;
    TExpertFilter FFilter;
};

class TfrmExpertInfo : public QDialog {
    Q_OBJECT
public:
    TfrmExpertInfo(qint64 no, QWidget *parent = nullptr);
    qint64 SavedNo() const { return FNo; }
    void Save();
    // Publishes a picture file as the expert's photo (the photo button).
    bool UploadPhoto(const QString &file);
    QComboBox *cbOperID, *cbDeptID, *cbTradeMethod;
    QLineEdit *edtExpName, *edtGoodsNames;
    TDateBox *dtRegDate;
    QPushButton *btnPhoto;
    THtmlPane *webPhoto;
private:
    void ShowPhoto();
    qint64 FNo;
    QString FGoods, FPhoto, FOperId;
    TFieldBinder FBinder;
};

class TfrmExpertCard : public QDialog {
    Q_OBJECT
public:
    TfrmExpertCard(const QVariantMap &expert, const QString &nick, QWidget *parent = nullptr);
};

class TfrmExpertList : public QDialog {
    Q_OBJECT
public:
    enum TMode { ExpertsOfAccount, AccountsOfExpert };
    TfrmExpertList(TMode mode, const QString &id, QWidget *parent = nullptr);
    void SaveClicked();
    void SetSms(bool on);
    QListWidget *List() const { return FList; }
private:
    void Load();
    TMode FMode;
    QString FId;
    QListWidget *FList;
};

// The photo preview: the photo, or the default picture.
QString ExpertPhotoHtml(const QString &photo);

} // namespace kirune
