#include "foundation/py_system_texts.h"

namespace py = pybind11;

namespace LxKit2 {

std::string SystemBytes(const py::handle& text) {
  const py::object encoded = py::module_::import("os").attr("fsencode")(text);
  return encoded.cast<std::string>();
}

std::string ShownText(const py::handle& text) {
  // Surrogates that stand for no byte (made by hand, not by the system) are
  // carried as their own encoding and replaced like any other bad byte.
  PyObject* raw = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape");
  if (raw == nullptr) {
    PyErr_Clear();
    raw = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass");
  }
  if (raw == nullptr) throw py::error_already_set();
  const py::bytes owner = py::reinterpret_steal<py::bytes>(raw);
  const py::object shown = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(PyBytes_AS_STRING(raw), PyBytes_GET_SIZE(raw), "replace"));
  if (!shown) throw py::error_already_set();
  return shown.cast<std::string>();
}

}  // namespace LxKit2
