#pragma once
// The client's trust rule (TTlsTrust::pageTrust: [Server] CaFile or
// CertSha256) on the browser engine's pages and on the pictures the light
// panes fetch. A certificate that verifies against the system's trust store
// needs nothing from here; one that does not is accepted only when the
// private CA or the pin vouches for it, and refused otherwise.
#include <QStringList>

class QNetworkReply;
class QWebEngineCertificateError;
class QWebEnginePage;

namespace kirune {

// Handles the page's certificate errors by the rule (every page of the
// client's windows calls this once).
void WatchPageCertificates(QWebEnginePage *page);

// The verdict on one certificate error: empty to accept, else the reasons.
QStringList JudgeCertificateError(const QWebEngineCertificateError &error);

// Handles a network reply's certificate errors by the same rule.
void WatchReplyCertificates(QNetworkReply *reply);

} // namespace kirune
