// Uploads and the file addresses.
#include "server/CorvalenServer.h"

namespace corvalen::server {

void CorvalenServer::addFileRoutes() {}

} // namespace corvalen::server
