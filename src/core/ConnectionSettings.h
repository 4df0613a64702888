#pragma once
// What the application client needs to know about its connection: the chat
// server's address, the largest frame it accepts and its liveness timing.
// The core does not read settings files; whoever builds the client passes a
// source of these values (the desktop client and kirune-cli pass the one that
// reads QZOption.ini). The address is asked for anew at every connect, so a
// changed settings file is seen at the next login.
#include <QString>

#include <functional>

namespace kirune {

struct TConnectionSettings {
    QString Host = QStringLiteral("127.0.0.1");
    int Port = 8821;
    int MaxFrameBytes = 8388608;
    int HeartbeatMs = 6000;
    int SilenceSeconds = 60;
    // The connection is encrypted when Tls is set. The service's certificate
    // is verified against CaFile (PEM, a private CA) when given, else against
    // the system's trust store; CertSha256 (hex SHA-256 of the certificate's
    // DER form) pins the one certificate accepted.
    bool Tls = false;
    QString CaFile;
    QString CertSha256;
};

using TConnectionSettingsSource = std::function<TConnectionSettings()>;

} // namespace kirune
