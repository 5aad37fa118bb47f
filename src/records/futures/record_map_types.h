#pragma once
// The accounts' live record maps cross into Python as the bound map classes
// Orders, Trades and Positions, never as converted dict copies: every file
// that hands one to Python includes this before any STL conversion header.
#include <pybind11/pybind11.h>

#include "foundation/node_db_view.h"
#include "gxlib/records/future.h"

namespace LxKit2 {
using FuturesOrderMap = gxlib::NodeMap<gxlib::future::Order>;
using FuturesTradeMap = gxlib::NodeMap<gxlib::future::Trade>;
using FuturesPositionMap = gxlib::NodeMap<gxlib::future::Position>;
}  // namespace LxKit2

PYBIND11_MAKE_OPAQUE(LxKit2::FuturesOrderMap)
PYBIND11_MAKE_OPAQUE(LxKit2::FuturesTradeMap)
PYBIND11_MAKE_OPAQUE(LxKit2::FuturesPositionMap)
