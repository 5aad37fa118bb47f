#pragma once
// The binding library's common base of every bound class holds no C++ type
// of its own. Its constructor slot, asked for an instance of a class without
// a bound base (the base itself, or a Python class made on it alone), throws
// a C++ exception out of the interpreter's call, which ends the process.
// Python reaches it: object.__reduce__ and copyreg._reduce_ex rebuild an
// object by calling the first class of its order whose __new__ is its own,
// for most classes of the module that base, with the object alone; the
// classes' own __reduce__ hooks are not asked on that path.
#include <Python.h>
#include <pybind11/pybind11.h>

namespace LxKit2 {

// Gives the base a slot that refuses a class without a bound base with a
// TypeError (the copy refusal when an object of the module is being
// rebuilt) and hands every other class to the binding library's slot. Once,
// after registration: the classes made by then take the new slot in place of
// the inherited one, later ones inherit it. The base is shared with any
// other module of the same binding library in the process; its classes
// construct as before.
void CloseInstanceBase();

}  // namespace LxKit2
