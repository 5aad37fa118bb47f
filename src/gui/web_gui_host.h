#pragma once
// What the web GUI needs of the interpreter that hosts it. The Python binding
// fills it (py_web_gui_host.cpp); the C++ core never includes the interpreter.
#include <cstdint>
#include <functional>
#include <string>

namespace LxKit2 {

struct ScriptPaths {
  std::string file_path;  // os.path.abspath(sys.argv[0])
  std::string file_name;  // os.path.basename(sys.argv[0])
};

struct WebGuiHost {
  // Called with the interpreter lock held, on the Python thread.
  std::function<ScriptPaths()> script_paths;
  // lxkit2._reverse_proxy.run_reverse_proxy_in_thread(console_url, web_url, host, port).
  // Returns what frees the page's address again: it stops the proxy (and
  // waits for its thread) unless a later web GUI of the process has taken
  // the proxy over; it takes the interpreter lock itself and never throws.
  std::function<std::function<void()>(const std::string& console_url, const std::string& web_url,
                                      const std::string& host, int32_t port)>
      run_reverse_proxy;
  // The page shipped in the package, served when LXKIT2_WEB_PATH is unset.
  std::string packaged_web_path;
  // Prints one line through Python's print; takes the interpreter lock itself.
  std::function<void(const std::string& line)> print;
  // Waits with the interpreter lock released until `done` holds, checking
  // the interpreter's pending signals now and then (a KeyboardInterrupt
  // raised there ends the wait as an exception).
  std::function<void(const std::function<bool()>& done)> wait_released;
};

}  // namespace LxKit2
