#include "api/py_interrupts.h"

#include <Python.h>
#include <pybind11/pybind11.h>

#include <exception>

#include "accounts/wait_interrupt.h"

namespace py = pybind11;

namespace LxKit2 {
namespace {

// The exception the handler raised, taken out of the interpreter while the
// C++ stack unwinds (code on the way may still call into the interpreter,
// which must not find an exception set), and put back by the translator.
thread_local PyObject* pending_type = nullptr;
thread_local PyObject* pending_value = nullptr;
thread_local PyObject* pending_traceback = nullptr;

void DropPending() {
  Py_CLEAR(pending_type);
  Py_CLEAR(pending_value);
  Py_CLEAR(pending_traceback);
}

void CheckPythonSignals() {
  // Handlers run on the main thread only, and only while it holds the lock.
  if (!PyGILState_Check()) return;
  if (PyErr_CheckSignals() == 0) return;
  DropPending();
  PyErr_Fetch(&pending_type, &pending_value, &pending_traceback);
  throw WaitInterrupted{};
}

void TranslateWaitInterrupted(std::exception_ptr thrown) {
  try {
    if (thrown) std::rethrow_exception(thrown);
  } catch (const WaitInterrupted&) {
    if (pending_type == nullptr) {
      PyErr_SetNone(PyExc_KeyboardInterrupt);
      return;
    }
    PyErr_Restore(pending_type, pending_value, pending_traceback);
    pending_type = pending_value = pending_traceback = nullptr;
  }
}

}  // namespace

void InstallInterruptChecks() {
  py::register_exception_translator(&TranslateWaitInterrupted);
  SetInterruptCheck(&CheckPythonSignals);
}

}  // namespace LxKit2
