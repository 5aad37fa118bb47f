#include "api/py_interrupts.h"

#include <Python.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <ctime>
#include <exception>
#include <optional>

#include "accounts/wait_interrupt.h"
#include "gxlib/http_client.h"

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

// The interpreter's main thread, the only one its signal handlers run on.
unsigned long main_thread_ident = 0;

// Runs the handlers of signals that arrived; true when one raised, with its
// exception kept for the translator. Needs the interpreter lock.
bool HandlersRaised() {
  if (PyErr_CheckSignals() == 0) return false;
  DropPending();
  PyErr_Fetch(&pending_type, &pending_value, &pending_traceback);
  return true;
}

// The coarse monotonic clock at this thread's last check, in nanoseconds.
thread_local int64_t last_check_instant = -1;

// The coarse monotonic clock now, or nullopt when it cannot be read (every
// check is then due).
std::optional<int64_t> CoarseInstant() {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) return std::nullopt;
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// A backtest's update loop checks once per round, several hundred thousand
// times a second, while the interpreter's signal check costs a good part of
// an idle round: a check runs only when the coarse clock moved since this
// thread's last one. The coarse clock is one read of a page the kernel
// keeps, and it moves every few milliseconds. A wait that blocked (up to
// 100 ms a poll) always finds it moved, so an interrupt ends every wait as
// soon as before, and a busy one within a few milliseconds more.
void CheckPythonSignals() {
  const std::optional<int64_t> instant = CoarseInstant();
  // The clock is read first: in most rounds it has not moved, and the lock
  // test that follows costs as much again.
  if (instant && *instant == last_check_instant) return;
  // Engine waits hold the lock between polls. Only a check that can run
  // takes the clock's tick, so none is spent where nothing is read.
  if (!PyGILState_Check()) return;
  if (instant) last_check_instant = *instant;
  if (HandlersRaised()) throw WaitInterrupted{};
}

// HTTPS requests (the user-service login among them) run with the lock
// released, so the check takes it for a moment; other threads' requests
// are not the user's to interrupt.
void CheckPythonSignalsDuringTransfer() {
  if (PyThread_get_thread_ident() != main_thread_ident) return;
  const PyGILState_STATE state = PyGILState_Ensure();
  const bool raised = HandlersRaised();
  PyGILState_Release(state);
  if (raised) throw WaitInterrupted{};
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
  main_thread_ident = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
  py::register_exception_translator(&TranslateWaitInterrupted);
  SetInterruptCheck(&CheckPythonSignals);
  gxlib::SetHttpTransferCheck(&CheckPythonSignalsDuringTransfer);
}

}  // namespace LxKit2
