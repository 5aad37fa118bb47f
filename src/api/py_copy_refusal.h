#pragma once
// Objects of the module stand for state of this process (the engine, its
// records, a login, a running task); a copy or a pickle of one would mean
// nothing, and the interpreter's generic ways of making one cannot work on
// them: for protocols 0 and 1 pickle rebuilds the object through the binding
// library's base constructor, which threw where no exception may pass and
// ended the process (the base now refuses, api/py_instance_base.h). Every
// class of the module therefore answers the copy and pickle hooks with a
// TypeError that names it, and so does a base its object is rebuilt through.
#include <pybind11/pybind11.h>

namespace LxKit2 {

// Sets __reduce__, __reduce_ex__, __copy__ and __deepcopy__ on every bound
// class of the module; once, after registration. Python subclasses inherit
// them.
void RefuseCopies(pybind11::module_& module);

// object.__reduce__ and copyreg._reduce_ex (protocols 0 and 1) bypass those
// hooks and rebuild an object by calling a class of its order with the
// object alone. For a constructor slot of `type` given such a call for an
// object that refuses copies, sets the copy refusal naming the object's
// class and returns true.
bool RefuseRebuild(PyTypeObject* type, PyObject* args, PyObject* kwargs);

}  // namespace LxKit2
