#pragma once
// What the API object needs of the interpreter that hosts it. The Python
// binding fills it with calls into Python; C++ tests fill it with stand-ins,
// so the API object itself never includes the interpreter.
#include <functional>
#include <string>
#include <vector>

#include "gui/web_gui_host.h"
#include "gxlib/api.h"

namespace LxKit2 {

struct PlatformTexts {
  std::string os;      // Python's platform.platform()
  std::string python;  // Python's platform.python_version()
};

struct ApiHost {
  // Prints the parts as one line on the interpreter's standard output,
  // separated by single spaces; may be called while the engine has released
  // the interpreter lock, so it takes the lock itself.
  std::function<void(const std::vector<std::string>& parts)> print;
  std::function<PlatformTexts()> describe_platform;
  // Points LxApi's trading methods at their securities forms, for the rest
  // of the process.
  std::function<void()> rebind_stock_methods;
  // Handed to the engine: run around each blocking wait on the polling thread.
  gxlib::LxApi::BlockingHook release_interpreter;
  gxlib::LxApi::BlockingHook acquire_interpreter;
  // The web GUI's calls into the interpreter, made when a web GUI starts.
  std::function<WebGuiHost()> make_web_gui_host;
  // Where the disclaimer's terms can be read.
  std::string disclaimer_address;
};

}  // namespace LxKit2
