#pragma once
// TMusicPlay: the room's music player, owned for the life of the application
// client. It keeps the contract of the old music library (initialise once,
// play a file from a position with or without looping, pause, resume, stop,
// read position and length in milliseconds) over a backend, so tests can run
// it without a sound card. The real backend is QMediaPlayer.
#include "core/QmvAppClient.h"
#include "core/Records.h"

#include <QString>

#include <memory>

class QAudioOutput;
class QMediaPlayer;

namespace kirune {

// The library contract: MP_Int, MP_Free, MP_PlayMusic, MP_PauseMusic,
// MP_ResumeMusic, MP_StopMusic, MP_GetPostion, MP_GetMusicLength.
class IMusicBackend {
public:
    virtual ~IMusicBackend() = default;
    virtual void MP_Int() = 0;
    virtual void MP_Free() = 0;
    // True when playback started.
    virtual bool MP_PlayMusic(const QString &fileName, int startPosition, bool loop) = 0;
    virtual void MP_PauseMusic() = 0;
    virtual void MP_ResumeMusic() = 0;
    virtual void MP_StopMusic() = 0;
    virtual int MP_GetPostion() = 0;
    virtual int MP_GetMusicLength() = 0;
};

// QMediaPlayer with an audio output. A file the player cannot read gives a
// refused start.
class TMediaPlayerBackend : public IMusicBackend {
public:
    TMediaPlayerBackend();
    ~TMediaPlayerBackend() override;
    void MP_Int() override;
    void MP_Free() override;
    bool MP_PlayMusic(const QString &fileName, int startPosition, bool loop) override;
    void MP_PauseMusic() override;
    void MP_ResumeMusic() override;
    void MP_StopMusic() override;
    int MP_GetPostion() override;
    int MP_GetMusicLength() override;

private:
    QMediaPlayer *Player();
    bool FReady = false;
    std::unique_ptr<QMediaPlayer> FPlayer;
    std::unique_ptr<QAudioOutput> FOutput;
};

class TMusicPlay : public TMusicSource {
public:
    // Takes the backend (the QMediaPlayer one when null) and initialises it.
    explicit TMusicPlay(std::unique_ptr<IMusicBackend> backend = nullptr);
    ~TMusicPlay() override;

    TPlayType PlayType() const { return FPlayType; }
    QString GetFileName() const { return FFileName; }
    void SetIsLoop(bool v) { FIsLoop = v; }
    // Read: the backend's position; write: the start of the next PlayMusic.
    int Postion() const;
    void SetPostion(int v) { FPostion = v; }
    int Length() const;

    // Starts the file when it exists; only a start the backend confirms
    // changes FileName and PlayType.
    void PlayMusic(const QString &fileName);
    void PauseMusic();
    void ResumeMusic();
    void StopMusic();


    // What a late joiner is told (TMusicSource).
    QString FileName() const override { return FFileName; }
    TPlayType State() const override { return FPlayType; }
    bool IsLoop() const override { return FIsLoop; }
    int Position() const override { return Postion(); }

private:
    std::unique_ptr<IMusicBackend> FBackend;
    TPlayType FPlayType = PT_Stop;
    QString FFileName;
    bool FIsLoop = false;
    int FPostion = 0;
};

} // namespace kirune
