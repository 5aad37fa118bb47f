#pragma once
// The DataFrame of a series: numpy arrays over the window's rows in the
// chart store, made once per series and re-pointed in place as the window
// moves, handed to lxkit2._df.get_dataframe.
#include <pybind11/pybind11.h>

#include "market/kline_serial.h"
#include "market/tick_serial.h"

namespace LxKit2 {

// Builds the series' arrays on first use and returns the frame that
// lxkit2._df.get_dataframe makes of them; that module's errors propagate.
pybind11::object SeriesDataFrame(TickSerial& series);
pybind11::object SeriesDataFrame(KlineSerial& series);

}  // namespace LxKit2
