#include "rooms/ui/LiveLessonPanel.h"

#include "rooms/ui/LessonChannel.h"
#include "settings/Programs.h"
#include "shell/ui/MessageBox.h"

#include <QPointer>
#include <QTimer>

namespace kirune {

TLiveLessonPanel::TLiveLessonPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PanelSV"));
    setMinimumHeight(160);
    hide();
}

TLiveLessonPanel::~TLiveLessonPanel() = default;

void TLiveLessonPanel::Start(const QString &host, const QString &userId, const QString &nickName, bool creatorExpert,
                             quintptr windowId)
{
    if (FStarted) return;
    FStarted = true;
    show();
    const QString param = LessonParamText(host, userId, nickName, creatorExpert, quintptr(winId()), windowId);
    FChannel = std::make_unique<TLessonChannel>(windowId);
    TOutsidePrograms::KillLiveLesson();
    // The old program gets 100 ms to go before the new one starts.
    QPointer<TLiveLessonPanel> self(this);
    QTimer::singleShot(100, this, [self, param] {
        if (!self) return;
        QString error;
        if (!TOutsidePrograms::StartLiveLesson(param, &error)) {
            self->hide();
            self->FStarted = false;
            self->FChannel.reset();
            // Said once a run: every entry into a lesson room tries again, and
            // the same box at each one would only be in the way.
            static bool told = false;
            if (told) return;
            told = true;
            ShowMessageBox(QStringLiteral("调用语音屏幕教学插件失败！"), QStringLiteral("提示"), TMsgIcon::Error);
        }
    });
}

void TLiveLessonPanel::Stop()
{
    if (!FStarted) return;
    FStarted = false;
    FChannel.reset();
    TOutsidePrograms::KillLiveLesson();
}

} // namespace kirune
