#pragma once
// The two ways an account waits for the engine, both polling it on the
// calling thread: until a command is finished, and until a condition on the
// records holds. Twins of the API object's own command and predicate waits.
#include <chrono>
#include <functional>
#include <memory>

#include "gxlib/api.h"

namespace LxKit2 {

inline constexpr const char* kDataWaitTimeoutText = "接收数据超时，请检查客户端及网络是否正常.";
inline constexpr std::chrono::seconds kDataWaitLimit{60};

// Submits `command` and polls until the engine has finished it, however long
// that takes: the engine finishes every command, with its own time-out if
// need be. The caller reads the outcome from the command.
void SendAndWait(const std::shared_ptr<gxlib::LxApi>& engine, const std::shared_ptr<gxlib::UserCommand>& command);

// Polls until `predicate` holds; a predicate that already holds costs no
// poll. std::runtime_error (kDataWaitTimeoutText) once more than `limit` has
// passed; the engine stays usable.
void WaitUntil(const std::shared_ptr<gxlib::LxApi>& engine, const std::function<bool()>& predicate,
               std::chrono::nanoseconds limit = kDataWaitLimit);

}  // namespace LxKit2
