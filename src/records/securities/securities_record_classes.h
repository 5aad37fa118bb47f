#pragma once
// Registration of the securities record classes and maps, one function per
// class; the module registers them in the order
// RegisterSecuritiesRecordClasses fixes.
#include <pybind11/pybind11.h>

namespace LxKit2 {

void RegisterSecurityAccountClass(pybind11::module_& module);
void RegisterSecurityPositionClass(pybind11::module_& module);
void RegisterSecuritiesOrderClass(pybind11::module_& module);
void RegisterSecuritiesTradeClass(pybind11::module_& module);
void RegisterSecurityPositionsMap(pybind11::module_& module);
void RegisterSecuritiesOrdersMap(pybind11::module_& module);
void RegisterSecuritiesTradesMap(pybind11::module_& module);

}  // namespace LxKit2
