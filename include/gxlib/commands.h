#pragma once
// Every engine command, for code that builds or dispatches them.
#include "gxlib/commands/future.h"
#include "gxlib/commands/md.h"
#include "gxlib/commands/security.h"
#include "gxlib/commands/user_command.h"
