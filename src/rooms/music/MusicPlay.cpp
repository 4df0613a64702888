/*
 * Plays one music file at a time and remembers what was asked of it. TMusicPlay keeps the file
 * name, state, loop flag and start position, and passes the work to a backend that it initialises
 * once and frees at the end. The media backend creates its player only when a start needs it;
 * until then its other calls do nothing or return 0.
 */
#include "rooms/music/MusicPlay.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QUrl>

namespace kirune {

// ---------------------------------------------------------------- QMediaPlayer

TMediaPlayerBackend::TMediaPlayerBackend() = default;
TMediaPlayerBackend::~TMediaPlayerBackend() { MP_Free(); }

void TMediaPlayerBackend::MP_Int()
{
    // Only allows Player() to create the objects; before this call, and after MP_Free, it returns
    // null.
    FReady = true;
}

QMediaPlayer *TMediaPlayerBackend::Player()
{
    // The media player is made at the first start: most runs never play
    // music, and making one loads the whole media framework.
    if (!FPlayer && FReady) {
        FPlayer = std::make_unique<QMediaPlayer>();
        FOutput = std::make_unique<QAudioOutput>();
        FPlayer->setAudioOutput(FOutput.get());
    }
    return FPlayer.get();
}

void TMediaPlayerBackend::MP_Free()
{
    if (FPlayer) FPlayer->stop();
    // The player refers to the output, so it goes first. A second call finds nothing left, which
    // lets both TMusicPlay and the backend's own destructor free it.
    FPlayer.reset();
    FOutput.reset();
    FReady = false;
}

bool TMediaPlayerBackend::MP_PlayMusic(const QString &fileName, int startPosition, bool loop)
{
    const QFileInfo info(fileName);
    // Player() is tested last, so a bad file name does not create the player.
    if (!info.isFile() || !info.isReadable() || !Player()) return false;
    FPlayer->stop();
    FPlayer->setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
    // Catches errors known at once; one that appears later, while the file loads, does not change
    // the returned result.
    if (FPlayer->error() != QMediaPlayer::NoError) return false;
    FPlayer->setLoops(loop ? QMediaPlayer::Infinite : 1);
    // Zero or a negative position starts at the beginning.
    if (startPosition > 0) FPlayer->setPosition(startPosition);
    FPlayer->play();
    return FPlayer->error() == QMediaPlayer::NoError;
}

void TMediaPlayerBackend::MP_PauseMusic()
{
    if (FPlayer) FPlayer->pause();
}

void TMediaPlayerBackend::MP_ResumeMusic()
{
    if (FPlayer) FPlayer->play();
}

void TMediaPlayerBackend::MP_StopMusic()
{
    if (FPlayer) FPlayer->stop();
}

int TMediaPlayerBackend::MP_GetPostion()
{
    return FPlayer ? int(FPlayer->position()) : 0;
}

int TMediaPlayerBackend::MP_GetMusicLength()
{
    return FPlayer ? int(FPlayer->duration()) : 0;
}

// ---------------------------------------------------------------- TMusicPlay

TMusicPlay::TMusicPlay(std::unique_ptr<IMusicBackend> backend)
    : FBackend(backend ? std::move(backend) : std::make_unique<TMediaPlayerBackend>())
{
    // Must come before the first PlayMusic, or the media backend refuses to start.
    FBackend->MP_Int();
}

TMusicPlay::~TMusicPlay()
{
    FBackend->MP_Free();
}

int TMusicPlay::Postion() const
{
    return FBackend->MP_GetPostion();
}

int TMusicPlay::Length() const
{
    return FBackend->MP_GetMusicLength();
}

void TMusicPlay::PlayMusic(const QString &fileName)
{
    if (!QFileInfo(fileName).isFile()) return;
    // FPostion is not reset here, so later starts use it again until SetPostion changes it.
    if (!FBackend->MP_PlayMusic(fileName, FPostion, FIsLoop)) return;
    FFileName = fileName;
    FPlayType = PT_Play;
}

void TMusicPlay::PauseMusic()
{
    // Pause, resume and stop record the state without any confirmation from the backend, unlike
    // PlayMusic.
    FPlayType = PT_Pause;
    FBackend->MP_PauseMusic();
}

void TMusicPlay::ResumeMusic()
{
    FPlayType = PT_Resume;
    FBackend->MP_ResumeMusic();
}

void TMusicPlay::StopMusic()
{
    FPlayType = PT_Stop;
    FBackend->MP_StopMusic();
}

} // namespace kirune
