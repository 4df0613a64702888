#pragma once
// TfrmFace: the face chooser of the room and talk windows ("发送表情").
//
// A borderless window of 465 x 245 shown just above the face button, holding
// a browser on the face page (TPathInfo::FaceHtmlFile(): links whose
// addresses end in the face file names 01.Gif .. 120.Gif). A click on a face
// inserts its token (MakeFaceTag, e.g. "[face:07.gif]") at the caret of
// MemoInput and closes the window. The window closes as soon as it is
// deactivated (another window became active), but not when the focus moves
// inside it, into its browser view. It frees itself when closed.
//
//   TfrmFace::ShowFor(BtnFace, MmoMesContent);
#include <QPointer>
#include <QWidget>

class QWebEngineView;

namespace kirune {

class TFacePage;

class TfrmFace : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 465;
    static constexpr int kHeight = 245;

    // Not shown yet; `parent` is the window the chooser belongs to (it stays
    // above it). Use ShowFor for the usual case.
    explicit TfrmFace(QWidget *parent = nullptr);
    ~TfrmFace() override;

    // The input that receives the face token (QTextEdit, QPlainTextEdit or
    // QLineEdit). The chooser closes when the input goes away.
    void SetMemoInput(QWidget *input);

    // Creates a chooser for `memoInput`, places it just above `faceButton`
    // (inside the screen), shows and activates it. The returned window frees
    // itself when it closes.
    static TfrmFace *ShowFor(QWidget *faceButton, QWidget *memoInput);


    // For windows and tests.
    QWebEngineView *View() const { return m_view; }
    bool IsPageLoaded() const { return m_loaded; }

    // Inserts the token of the face file at the end of `address` (as a click
    // on a face does) and closes. False, leaving the window open, when the
    // address does not end in a face file name.
    bool ChooseFace(const QUrl &address);

signals:
    void pageLoaded();
    // A face was inserted (its token).
    void faceChosen(const QString &token);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    void checkStillActive();

    QWebEngineView *m_view = nullptr;
    TFacePage *m_page = nullptr;
    QPointer<QWidget> m_memoInput;
    QString m_faceFile;
    bool m_loaded = false;
    bool m_navigated = false;
    bool m_closing = false;
};

// The face number of a face file name ("07.Gif", "07.gif", "120.Gif"), or 0
// when the name is not one of the 120 face files.
int FaceNumberOf(const QString &fileName);

} // namespace kirune
