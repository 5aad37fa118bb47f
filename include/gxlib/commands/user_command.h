#pragma once
// Base of every engine command. A caller fills a command, hands it to the
// engine by shared pointer and then polls until the engine marks it finished;
// the result is read back from the same object, so the engine writes the
// outcome (status, error code, error text and any ids it assigns) into it.
#include <cstdint>
#include <string>
#include <utility>

namespace gxlib {

class UserCommand {
 public:
  // Life of a command as the engine reports it through `status`.
  static constexpr int32_t kStatusPending = 0;   // made, not yet taken by the engine
  static constexpr int32_t kStatusRunning = 1;   // taken, the outcome is not known yet
  static constexpr int32_t kStatusFinished = 2;  // done; error_code tells how it ended

  static constexpr int32_t kErrorNone = 0;
  // Applied by the engine to a command whose timeout_ms is 0.
  static constexpr int32_t kDefaultTimeoutMs = 10000;

  UserCommand() = default;
  explicit UserCommand(std::string command_key) : key(std::move(command_key)) {}
  virtual ~UserCommand() = default;

  // The engine dispatches on this number; each concrete command has its own.
  virtual int32_t CommandNumber() const = 0;

  bool IsFinished() const { return status == kStatusFinished; }
  bool Succeeded() const { return IsFinished() && error_code == kErrorNone; }

  int32_t timeout_ms = 0;  // 0: the engine's default
  int32_t error_code = kErrorNone;
  std::string error_text;
  int32_t status = kStatusPending;
  // Account commands: the account key. Market-data commands: the request id
  // (for chart subscriptions also the chart's id).
  std::string key;
};

// Binds a command class to its engine number once, so the number can be read
// from the type (for tables and dispatch) and from an object alike.
template <int32_t Number>
class NumberedCommand : public UserCommand {
 public:
  static constexpr int32_t kNumber = Number;
  using UserCommand::UserCommand;
  int32_t CommandNumber() const final { return kNumber; }
};

}  // namespace gxlib
