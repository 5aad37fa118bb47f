#pragma once
// Registration of the futures record classes, one function per class; the
// module registers them in the order RegisterFuturesRecordClasses fixes.
#include <pybind11/pybind11.h>

namespace LxKit2 {

void RegisterOrderClass(pybind11::module_& module);
void RegisterTradeClass(pybind11::module_& module);
void RegisterAccountClass(pybind11::module_& module);
void RegisterPositionClass(pybind11::module_& module);
void RegisterOrdersMap(pybind11::module_& module);
void RegisterTradesMap(pybind11::module_& module);
void RegisterPositionsMap(pybind11::module_& module);

}  // namespace LxKit2
