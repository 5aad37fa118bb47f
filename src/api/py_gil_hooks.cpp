#include "api/py_gil_hooks.h"

#include <Python.h>

#include <cstdio>

namespace LxKit2 {
namespace {

thread_local PyThreadState* saved_thread_state = nullptr;

}  // namespace

void ReleaseGil() {
  // Saving a state this thread does not hold would abort the interpreter.
  if (!PyGILState_Check()) return;
  saved_thread_state = PyEval_SaveThread();
}

void AcquireGil() {
  if (saved_thread_state == nullptr) {
    std::fputs("Error: GIL state is null.\n", stderr);
    return;
  }
  PyThreadState* state = saved_thread_state;
  saved_thread_state = nullptr;
  PyEval_RestoreThread(state);
}

}  // namespace LxKit2
