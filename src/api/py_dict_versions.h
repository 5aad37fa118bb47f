#pragma once
// Whether a dictionary changed since it was last read, from the version the
// interpreter keeps in it: every dictionary gets a new version, unique in
// the process, when it is made and at every change. A read made in every
// round can then skip lookups whose answer cannot have changed. Interpreters
// from 3.12 on deprecate the version; there every answer is "changed", and
// callers read in full.
#include <Python.h>

#include <cstdint>

namespace LxKit2 {

#if PY_VERSION_HEX < 0x030C0000
inline constexpr bool kDictVersions = true;
inline std::uint64_t DictVersion(PyObject* dict) { return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag; }
#else
inline constexpr bool kDictVersions = false;
inline std::uint64_t DictVersion(PyObject*) { return 0; }
#endif

// A dictionary as it was when taken: its address and version.
struct DictState {
  PyObject* dict = nullptr;  // compared, never read unless known alive
  std::uint64_t version = 0;
  void Take(PyObject* taken) {
    dict = taken;
    version = taken == nullptr ? 0 : DictVersion(taken);
  }
  // `current` is alive; null matches a dictionary that was null too.
  bool Same(PyObject* current) const {
    return kDictVersions && current == dict && (current == nullptr || DictVersion(current) == version);
  }
};

}  // namespace LxKit2
