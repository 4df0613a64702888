#pragma once
// Deletes a relay's socket pair without its signals. A socket being destroyed
// aborts its connection and says so; the relay's handlers would then touch its
// partner (or the socket itself) mid-destruction.
#include <QObject>

namespace kirune::test {

inline void deleteQuietly(QObject *near)
{
    if (!near) return;
    for (QObject *child : near->children()) child->disconnect();
    near->disconnect();
    delete near;
}

} // namespace kirune::test
