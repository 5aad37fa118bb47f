#pragma once
// Thrown by the update loop once a backtest has reached its end; the API
// object is closed by then.
#include <exception>
#include <string>

#include "api/api_texts.h"

namespace LxKit2 {

class BacktestFinished : public std::exception {
 public:
  BacktestFinished() : message_(kBacktestFinishedText) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace LxKit2
