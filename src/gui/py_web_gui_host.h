#pragma once
#include "gui/web_gui_host.h"

namespace LxKit2 {

// The web GUI's host over the running interpreter; made with the interpreter
// lock held.
WebGuiHost MakePythonWebGuiHost();

}  // namespace LxKit2
