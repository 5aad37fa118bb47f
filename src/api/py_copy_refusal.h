#pragma once
// Objects of the module stand for state of this process (the engine, its
// records, a login, a running task); a copy or a pickle of one would mean
// nothing, and the interpreter's generic ways of making one cannot work on
// them: for protocols 0 and 1 pickle rebuilds the object through the binding
// library's base constructor, which throws where no exception may pass and
// ends the process. Every class of the module therefore answers the copy and
// pickle hooks with a TypeError that names it.
#include <pybind11/pybind11.h>

namespace LxKit2 {

// Sets __reduce__, __reduce_ex__, __copy__ and __deepcopy__ on every bound
// class of the module; once, after registration. Python subclasses inherit
// them.
void RefuseCopies(pybind11::module_& module);

}  // namespace LxKit2
