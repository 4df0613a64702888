// A received frame handed to the application client's dispatcher, as the
// socket client does after cutting and decoding: whatever the peer sends,
// the client must neither crash nor read out of bounds.
#include "core/QmvAppClient.h"

#include <QCoreApplication>
#include <QString>

#include <cstdint>

using namespace kirune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_dispatch";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    static TQmvAppClient *client = new TQmvAppClient();
    client->Dispatch(QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
