#pragma once

#include <QString>

namespace corvalen::server {

class CorvalenServer;

// Fills an empty data folder with a demo workspace, users and conversations.
bool seedDemoData(CorvalenServer &server, QString *error);

// Demo folders made before #history existed get it (3,000 messages) on the
// next start with demo data; a folder that has it is left as it is.
bool addDemoHistory(CorvalenServer &server, QString *error);

} // namespace corvalen::server
