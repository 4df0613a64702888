#pragma once
// Account passwords in t_operator.password, shared by the local service (which
// checks them at login) and the client's back office (which writes them on a
// password change or reset). New and changed passwords are stored as
// "pbkdf2-sha256$<iterations>$<salt base64>$<hash base64>" (PBKDF2 with
// HMAC-SHA-256 over the UTF-8 password, random 16-byte salt). A value without
// that prefix is a legacy clear password: it is still accepted, and the
// service's login re-hashes it.
#include <QString>

namespace kirune {

struct TPasswordCheck {
    bool ok = false;
    bool needsRehash = false; // the stored form is the legacy clear text
};

// The iteration count used when a caller has no setting of its own.
constexpr int kDefaultPbkdf2Iterations = 60000;

QString HashPassword(const QString &password, int iterations = kDefaultPbkdf2Iterations);
TPasswordCheck VerifyPassword(const QString &password, const QString &stored);

// MD5 of the password as text in the wire code page, 32 lower-case hex digits:
// the digest the web pages' sign-on carries.
QString PasswordDigest(const QString &password);

} // namespace kirune
