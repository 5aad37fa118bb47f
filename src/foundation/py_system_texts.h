#pragma once
// Texts the operating system gave Python (a script's path, the working
// directory, a file name built from them). Python keeps bytes that are not
// UTF-8 in such a str as lone surrogates (a folder name in GBK from an
// archive made on Windows, say), which the binding library cannot convert to
// UTF-8 text and refuses with a bare cast error.
#include <pybind11/pybind11.h>

#include <string>

namespace LxKit2 {

// The bytes the system means by `text`, for handing to a file function:
// os.fsencode, so a name that is not UTF-8 still opens the same file.
std::string SystemBytes(const pybind11::handle& text);

// `text` as UTF-8 for showing: the system's bytes decoded as UTF-8, what
// cannot be decoded replaced by U+FFFD.
std::string ShownText(const pybind11::handle& text);

// An argument that names a file or directory (`_md_url`): a str, taken as
// the system's bytes. Shown as `str` in signatures.
struct SystemPath {
  std::string bytes;
};

}  // namespace LxKit2

namespace pybind11::detail {

template <>
struct type_caster<LxKit2::SystemPath> {
  PYBIND11_TYPE_CASTER(LxKit2::SystemPath, const_name("str"));

  bool load(handle source, bool /*convert*/) {
    if (!PyUnicode_Check(source.ptr())) return false;
    PyObject* encoded = PyUnicode_EncodeFSDefault(source.ptr());
    if (encoded == nullptr) {
      PyErr_Clear();
      return false;
    }
    value.bytes.assign(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
    Py_DECREF(encoded);
    return true;
  }

  static handle cast(const LxKit2::SystemPath& path, return_value_policy /*policy*/, handle /*parent*/) {
    return PyUnicode_DecodeFSDefaultAndSize(path.bytes.data(), static_cast<Py_ssize_t>(path.bytes.size()));
  }
};

}  // namespace pybind11::detail
