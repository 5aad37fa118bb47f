#pragma once
// One registration function per subsystem, each defined in the subsystem that
// owns the Python classes. The module entry calls them in a fixed order because
// later classes name earlier ones in their signatures.
#include <pybind11/pybind11.h>

#include <memory>

namespace LxKit2 {

void RegisterMarketMaker(pybind11::module_& module);
void RegisterBacktest(pybind11::module_& module);
void RegisterAccountClasses(pybind11::module_& module);
void RegisterTargetPosTask(pybind11::module_& module);
void RegisterQuote(pybind11::module_& module);
void RegisterTradingStatus(pybind11::module_& module);
void RegisterFuturesRecordClasses(pybind11::module_& module);
void RegisterSecuritiesRecordClasses(pybind11::module_& module);
void RegisterAuth(pybind11::module_& module);
void RegisterApi(pybind11::module_& module);

class LxPythonApi;
// LxApi methods for quotes, instrument information and contract queries.
void BindQuoteMethods(pybind11::class_<LxPythonApi, std::shared_ptr<LxPythonApi>>& api);
void BindTradingStatusMethods(pybind11::class_<LxPythonApi, std::shared_ptr<LxPythonApi>>& api);
// LxApi's is_changing, in its three forms.
void BindChangeTestMethods(pybind11::class_<LxPythonApi, std::shared_ptr<LxPythonApi>>& api);
// LxApi methods for K-line and tick series.
void BindSeriesMethods(pybind11::class_<LxPythonApi, std::shared_ptr<LxPythonApi>>& api);
// LxApi methods for order entry and the futures record accessors.
void BindOrderMethods(pybind11::class_<LxPythonApi, std::shared_ptr<LxPythonApi>>& api);
// LxApi's securities forms of order entry and the record accessors.
void BindSecuritiesMethods(pybind11::class_<LxPythonApi, std::shared_ptr<LxPythonApi>>& api);

}  // namespace LxKit2
