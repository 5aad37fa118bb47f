#pragma once
// Instances made with X.__new__(X), without their constructor, hold no C++
// object: the binding library would hand the methods a freshly allocated,
// never constructed one, and a call would read garbage or crash. After
// registration every class of the module is closed to that:
//  - a class without a Python constructor (quotes, records, their maps) can
//    only be made by the module itself, so its __new__ raises TypeError;
//  - a class with one keeps __new__ (its constructor needs it), and each of
//    its methods and properties first checks that the instance was
//    constructed, raising TypeError otherwise;
//  - every guarded method and constructor also refuses an argument that is
//    an unconstructed instance of any bound class.
#include <Python.h>
#include <pybind11/pybind11.h>

namespace LxKit2 {

// Applies the guards to every class the module holds; once, after registration.
void GuardUnconstructedInstances(pybind11::module_& module);

// Whether `self`, an instance of a bound class, holds its C++ object; when
// not, sets TypeError naming the class and returns false.
bool RequireConstructed(PyObject* self);

// For an object taken as a plain Python object and cast later (an element of
// a list of accounts, say): TypeError when it is an unconstructed instance
// of a bound class.
void RequireConstructedArgument(const pybind11::handle& object);

}  // namespace LxKit2
