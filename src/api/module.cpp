// The extension's only export. Written by hand rather than with the binding
// library's module macro so that the interpreter check, the error texts and the
// registration order are ours.
#include <Python.h>
#include <pybind11/pybind11.h>

#include "api/interpreter_version.h"
#include "api/py_column_reads.h"
#include "api/py_copy_refusal.h"
#include "api/py_exception_texts.h"
#include "api/py_instance_base.h"
#include "api/py_unconstructed_guard.h"
#include "api/registration.h"

namespace py = pybind11;

namespace {

// Sphinx autosummary directives listing the exported classes; this is set as the module's __doc__.
constexpr const char* kModuleDocstring = R"(
.. currentmodule:: lxkit2

.. autosummary::
    :toctree: _generate

    LxApi
    LxAuth
    LxAccount
    LxNz
    LxNzStock
    LxSim
    LxCtp
    LxJees
    LxRohon
    LxYiDa
    TargetPosTask
    LxMarketMaker
)";

constexpr const char* kVersion = "2.3.3";

// The module definition must have static storage, since the module created from it keeps a pointer
// to it for its whole life.
py::module_::module_def module_definition;

// Any exception thrown in here is turned into an ImportError by PyInit_lxkit2.
void InitModuleBody(py::module_& module) {
  module.attr("__doc__") = kModuleDocstring;
  LxKit2::RegisterMarketMaker(module);
  LxKit2::RegisterBacktest(module);
  LxKit2::RegisterAccountClasses(module);
  LxKit2::RegisterTargetPosTask(module);
  LxKit2::RegisterQuote(module);
  LxKit2::RegisterTradingStatus(module);
  LxKit2::RegisterFuturesRecordClasses(module);
  LxKit2::RegisterSecuritiesRecordClasses(module);
  LxKit2::RegisterAuth(module);
  LxKit2::RegisterApi(module);
  LxKit2::RegisterColumnReads(module);
  module.attr("__version__") = kVersion;
  // Last, so that it sees every class of every subsystem.
  LxKit2::GuardUnconstructedInstances(module);
  LxKit2::RefuseCopies(module);
  LxKit2::CloseInstanceBase();
  LxKit2::InstallExceptionTextTranslator();
}

}  // namespace

extern "C" PYBIND11_EXPORT PyObject* PyInit_lxkit2() {
  // This runs before any pybind11 state is touched, so a mismatched interpreter only sees an
  // ImportError with the readable text.
  if (auto mismatch = LxKit2::CheckInterpreterVersion(LXKIT2_PYTHON_MAJOR_MINOR, Py_GetVersion())) {
    PyErr_SetString(PyExc_ImportError, mismatch->c_str());
    return nullptr;
  }
  // Sets up pybind11's shared internals before the module object exists, as the library's module
  // macro does.
  py::detail::get_internals();
  auto module = py::module_::create_extension_module("lxkit2", nullptr, &module_definition);
  try {
    InitModuleBody(module);
    return module.release().ptr();
  } catch (py::error_already_set& error) {
    // Chains the pending Python error as the cause of the new ImportError.
    py::raise_from(error, PyExc_ImportError, "initialization failed");
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_ImportError, error.what());
  }
  // This is reached only after an exception, with the Python error already set.
  return nullptr;
}
