// Messages from the cluster bus, as another instance (or anyone who can
// publish on Redis) sends them, through the decoder the chat server reads
// them with: the envelope, the frame bodies a message carries and the users
// of a state. Promises checked besides surviving: a message read has a
// usable sender and a kind; a body accepted is within the frame bound and a
// JSON object whose content is within the message bound; a state accepted
// names no more users than the bound; and a message read, written again the
// way the service publishes, reads back the same.
#include "cluster/BusMessage.h"

#include "core/Json.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

using namespace kirune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Bounds small enough for the fuzzer to reach each of them.
    TBusLimits limits;
    limits.maxMessageBytes = 65536;
    limits.maxBodyChars = 2048;
    limits.maxContentChars = 200;
    limits.maxUsers = 8;
    const TBusDecoder decoder(limits);

    const QByteArray payload(reinterpret_cast<const char *>(data), qsizetype(size));
    TBusMessage m;
    QString refusal;
    if (!decoder.decode(payload, &m, &refusal)) {
        if (refusal.isEmpty()) abort(); // a refusal always says why
        return 0;
    }
    if (!TBusDecoder::usableInstanceName(m.from) || m.kind.isEmpty()) abort();

    for (const char *field : {"body", "others"}) {
        QString body, why;
        if (decoder.body(m, field, &body, &why)) {
            TJsonReader r;
            if (body.size() > limits.maxBodyChars || !TJsonReader::parse(body, r)
                || r.text(QLatin1String("content")).size() > limits.maxContentChars)
                abort();
        } else if (why.isEmpty()) {
            abort();
        }
    }
    QJsonArray users;
    QString why;
    if (decoder.stateUsers(m, &users, &why)) {
        if (users.size() > limits.maxUsers) abort();
    } else if (why.isEmpty()) {
        abort();
    }

    TBusMessage again;
    QString refused;
    if (!decoder.decode(QJsonDocument(m.fields).toJson(QJsonDocument::Compact), &again, &refused)
        || again.from != m.from || again.kind != m.kind || again.fields != m.fields)
        abort();
    return 0;
}
