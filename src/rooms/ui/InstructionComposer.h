#pragma once
// The instruction composer of a room window, for the room's expert and
// staff ("交易指令："): a 200-character input in the instruction font, "字体",
// "格式化指令" (the composing dialog fills the input, read-only, and keeps the
// contract text that travels hidden with the instruction), "清除指令" and
// "发送" (also Ctrl+Enter). An empty input is not sent; otherwise OnSend
// gets the text, the hidden contract text and the font, and, when it sent
// them, the composer is emptied and writable again (a refused instruction
// stays in the input).
#include <QColor>
#include <QFont>
#include <QWidget>

#include <functional>

class QPlainTextEdit;
class QPushButton;

namespace kirune {

class TInstructionComposer : public QWidget {
    Q_OBJECT
public:
    explicit TInstructionComposer(QWidget *parent = nullptr);

    // text as typed (not trimmed), the hidden contract text, the font; true
    // when sent.
    std::function<bool(const QString &text, const QString &hiddenText, const QFont &font, const QColor &color)> OnSend;

    QString Text() const;
    void SetText(const QString &text);
    // The contract text of the last formatted instruction (empty after a
    // send or a clear).
    QString HiddenText() const { return FHiddenText; }
    // The input holds a formatted instruction (read-only until cleared or sent).
    bool IsFormatted() const;

    // "格式化指令", "清除指令", "发送".
    void Format();
    void Clear();
    void Send();

    QFont Font() const { return FFont; }
    QColor Color() const { return FColor; }
    void SetFont(const QFont &font, const QColor &color);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPlainTextEdit *MmoZhiLin = nullptr;
    QPushButton *BtnZhiLinFont = nullptr, *BtnFormat = nullptr, *BtnClearZhiLin = nullptr, *BtnZhiLinSend = nullptr;
    QString FHiddenText;
    QFont FFont;
    QColor FColor;
};

} // namespace kirune
