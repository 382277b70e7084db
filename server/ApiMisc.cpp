// Search and voice.
#include "server/CorvalenServer.h"

namespace corvalen::server {

void CorvalenServer::addMiscRoutes() {}

} // namespace corvalen::server
