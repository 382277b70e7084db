#pragma once

#include <QIcon>

// The program's icon, drawn in code so start-up reads no files for it.
namespace AppIcon {
QIcon icon();
}
