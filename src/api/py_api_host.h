#pragma once
// The Python side of the API object's construction: the host services that
// call into the interpreter, and the sorting of the constructor's Python
// arguments by type.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>

#include "api/python_api.h"

namespace LxKit2 {

struct PythonApiArguments {
  pybind11::object account;
  pybind11::object auth;
  pybind11::object backtest;
  pybind11::object web_gui;
  pybind11::object debug;
  bool disable_print = false;
  std::string md_url;
  int32_t srandom = 0;
  int64_t mock_date_time = 0;
};

ApiHost MakePythonHost();

// Sorts the arguments by type; a Python error raised meanwhile (a failing
// str() of `debug`, for one) ends in std::runtime_error with its text.
ApiArguments SortApiArguments(const PythonApiArguments& arguments);

}  // namespace LxKit2
