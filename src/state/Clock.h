#pragma once

// The clock lives in core, where the session store and the socket use it too.
#include "core/Clock.h"
