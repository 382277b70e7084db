#include "server/DemoData.h"

#include "server/CorvalenServer.h"

namespace corvalen::server {

bool seedDemoData(CorvalenServer &server, QString *error)
{
    Q_UNUSED(server)
    Q_UNUSED(error)
    return true;
}

} // namespace corvalen::server
