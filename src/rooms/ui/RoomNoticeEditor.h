#pragma once
// "编写课堂公告": the notice editor of a room window, for staff and experts:
// a 200-character input in the notice font, "字体" and "发送". Sending an
// empty notice says "请输入公告内容！", one whose HTML is over the service's
// message bound says "消息内容太长，请删减后再发送！" and stays in the input;
// otherwise OnSend gets the notice as HTML in its font and the input is
// emptied.
#include <QColor>
#include <QFont>
#include <QGroupBox>

#include <functional>

class QPlainTextEdit;
class QPushButton;

namespace kirune {

class TRoomNoticeEditor : public QGroupBox {
    Q_OBJECT
public:
    explicit TRoomNoticeEditor(QWidget *parent = nullptr);

    std::function<void(const QString &noticeHtml)> OnSend;

    QString Text() const;
    void SetText(const QString &text);
    // "发送".
    void Send();

    QFont Font() const { return FFont; }
    QColor Color() const { return FColor; }
    void SetFont(const QFont &font, const QColor &color);

private:
    QPlainTextEdit *MmRoomNotice = nullptr;
    QPushButton *BtnNoticeFont = nullptr;
    QPushButton *BtnNoticeSend = nullptr;
    QFont FFont;
    QColor FColor;
};

} // namespace kirune
