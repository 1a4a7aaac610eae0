// Starting a helper program (the file manager): the platform's own
// launch_detached, named here for the desktop floor's callers.
#pragma once

#include "platform/process.h"
