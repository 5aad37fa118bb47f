/*
 * Registers a translator for this module that acts only on C++ exceptions whose text is not valid
 * UTF-8. It decodes that text with replacement characters and raises the Python type that
 * PythonTypeOf picks. Every other exception is rethrown so the next translator handles it.
 */
#include "api/py_exception_texts.h"

#include <pybind11/pybind11.h>

#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

namespace py = pybind11;

namespace LxKit2 {
namespace {

// A strict decode through the interpreter tests validity; its error is cleared so none is left
// set.
bool IsUtf8(const char* text) {
  PyObject* decoded = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "strict");
  if (decoded == nullptr) {
    PyErr_Clear();
    return false;
  }
  Py_DECREF(decoded);
  return true;
}

// The Python type the binding library gives each kind of error.
PyObject* PythonTypeOf(const std::exception& error) {
  // For example, std::out_of_range gives IndexError, and any unlisted type gives RuntimeError.
  if (dynamic_cast<const py::value_error*>(&error) != nullptr) return PyExc_ValueError;
  if (dynamic_cast<const py::type_error*>(&error) != nullptr) return PyExc_TypeError;
  if (dynamic_cast<const py::index_error*>(&error) != nullptr) return PyExc_IndexError;
  if (dynamic_cast<const py::key_error*>(&error) != nullptr) return PyExc_KeyError;
  if (dynamic_cast<const py::attribute_error*>(&error) != nullptr) return PyExc_AttributeError;
  if (dynamic_cast<const std::invalid_argument*>(&error) != nullptr ||
      dynamic_cast<const std::domain_error*>(&error) != nullptr ||
      dynamic_cast<const std::length_error*>(&error) != nullptr ||
      dynamic_cast<const std::range_error*>(&error) != nullptr) {
    return PyExc_ValueError;
  }
  if (dynamic_cast<const std::out_of_range*>(&error) != nullptr) return PyExc_IndexError;
  if (dynamic_cast<const std::overflow_error*>(&error) != nullptr) return PyExc_OverflowError;
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return PyExc_MemoryError;
  return PyExc_RuntimeError;
}

void TranslateUndecodableText(std::exception_ptr thrown) {
  try {
    // A null pointer rethrows nothing, and the function returns without setting an error.
    if (thrown) std::rethrow_exception(thrown);
  } catch (const py::error_already_set&) {
    throw;  // a Python error already
  } catch (const std::exception& error) {
    const char* text = error.what();
    // Rethrowing hands the exception to the next translator.
    if (IsUtf8(text)) throw;  // the binding library's own translation
    PyObject* decoded = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "replace");
    if (decoded == nullptr) return;  // the decoding's own error stands
    PyErr_SetObject(PythonTypeOf(error), decoded);
    Py_DECREF(decoded);
  }
}

}  // namespace

void InstallExceptionTextTranslator() { py::register_local_exception_translator(&TranslateUndecodableText); }

}  // namespace LxKit2
