#pragma once

#include <QString>

namespace corvalen::server {

class CorvalenServer;

// Fills an empty data folder with a demo workspace, users and conversations.
bool seedDemoData(CorvalenServer &server, QString *error);

} // namespace corvalen::server
