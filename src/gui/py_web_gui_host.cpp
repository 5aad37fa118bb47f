// The web GUI's calls into Python.
#include "gui/py_web_gui_host.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include <pybind11/pybind11.h>

#include "accounts/wait_interrupt.h"
#include "foundation/py_system_texts.h"

namespace py = pybind11;

namespace LxKit2 {
namespace {

// How often the final wait looks at the interpreter's pending signals.
constexpr auto kSignalCheckPeriod = std::chrono::milliseconds(100);
constexpr auto kDoneCheckPeriod = std::chrono::milliseconds(10);

ScriptPaths ReadScriptPaths() {
  const py::module_ sys = py::module_::import("sys");
  const py::module_ os_path = py::module_::import("os").attr("path");
  const py::object script = sys.attr("argv")[py::int_(0)];
  // Only shown on the page: a folder name that is not UTF-8 shows with
  // replacement characters.
  return ScriptPaths{ShownText(os_path.attr("abspath")(script)), ShownText(os_path.attr("basename")(script))};
}

bool InterpreterIsGoing() {
#if PY_VERSION_HEX >= 0x030D0000
  return !Py_IsInitialized() || Py_IsFinalizing();
#else
  return !Py_IsInitialized() || _Py_IsFinalizing();
#endif
}

// The running proxy, held past the call; let go of under the interpreter lock
// (left alone once the interpreter is going, when it may no longer be touched).
std::shared_ptr<py::object> KeepProxy(py::object proxy) {
  return std::shared_ptr<py::object>(new py::object(std::move(proxy)), [](py::object* kept) {
    if (InterpreterIsGoing()) {
      kept->release();
    } else {
      py::gil_scoped_acquire gil;
      kept->dec_ref();
      kept->release();
    }
    delete kept;
  });
}

std::function<void()> RunReverseProxy(const std::string& console_url, const std::string& web_url,
                                      const std::string& host, int32_t port) {
  try {
    const py::object run = py::module_::import("lxkit2._reverse_proxy").attr("run_reverse_proxy_in_thread");
    auto proxy = KeepProxy(run(py::str(console_url), py::str(web_url), py::str(host), py::int_(port)));
    return [proxy, console_url, web_url] {
      if (InterpreterIsGoing()) return;
      py::gil_scoped_acquire gil;
      try {
        proxy->attr("release")(py::str(console_url), py::str(web_url));
      } catch (py::error_already_set& error) {
        // A proxy that cannot be stopped is left to its daemon thread; the
        // close goes on.
        error.discard_as_unraisable("lxkit2: stopping the web page's proxy");
      }
    };
  } catch (py::error_already_set& error) {
    // Ctrl+C while the proxy opened ends the construction as an interrupt;
    // any other refusal (a taken address, a host that cannot be bound) is
    // the proxy's own sentence, without the exception's type and trace.
    if (error.matches(PyExc_KeyboardInterrupt)) throw WaitInterrupted{};
    throw std::runtime_error(py::str(error.value()).cast<std::string>());
  }
}

void PrintLine(const std::string& line) {
  py::gil_scoped_acquire gil;
  py::module_::import("builtins").attr("print")(py::str(line));
}

void WaitReleased(const std::function<bool()>& done) {
  for (;;) {
    {
      py::gil_scoped_release release;
      const auto until = std::chrono::steady_clock::now() + kSignalCheckPeriod;
      while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(kDoneCheckPeriod);
    }
    if (done()) return;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
}

std::string PackagedWebPath() {
  const py::module_ os_path = py::module_::import("os").attr("path");
  const py::object package_file = py::module_::import("lxkit2").attr("__file__");
  // Opened as a directory: the system's own bytes, whatever the folder's name.
  return SystemBytes(os_path.attr("join")(os_path.attr("dirname")(package_file), "web"));
}

}  // namespace

WebGuiHost MakePythonWebGuiHost() {
  WebGuiHost host;
  host.script_paths = ReadScriptPaths;
  host.run_reverse_proxy = RunReverseProxy;
  host.print = PrintLine;
  host.wait_released = WaitReleased;
  host.packaged_web_path = PackagedWebPath();
  return host;
}

}  // namespace LxKit2
