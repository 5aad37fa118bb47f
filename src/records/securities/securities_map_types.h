#pragma once
// The engine's securities record tables cross into Python as the bound map
// classes SecurityPositions, SecuritiesOrders and SecuritiesTrades, never as
// converted dict copies: every file that hands one to Python includes this
// before any STL conversion header.
#include <pybind11/pybind11.h>

#include "foundation/node_db_view.h"
#include "gxlib/records/security.h"

namespace LxKit2 {
using SecuritiesPositionMap = gxlib::NodeMap<gxlib::security::Position>;
using SecuritiesOrderMap = gxlib::NodeMap<gxlib::security::Order>;
using SecuritiesTradeMap = gxlib::NodeMap<gxlib::security::Trade>;
}  // namespace LxKit2

PYBIND11_MAKE_OPAQUE(LxKit2::SecuritiesPositionMap)
PYBIND11_MAKE_OPAQUE(LxKit2::SecuritiesOrderMap)
PYBIND11_MAKE_OPAQUE(LxKit2::SecuritiesTradeMap)
