#pragma once
// The LxApi constructor's arguments after the binding has told their Python
// types apart. Nothing is interpreted yet: the set-up steps do that in their
// fixed order, so that a bad argument fails at its own step (after the steps
// before it ran) with its own text.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "accounts/account_base.h"
#include "accounts/lx_auth.h"
#include "gxlib/backtest.h"

namespace LxKit2 {

// `auth` that is neither an LxAuth nor a text.
struct InvalidAuth {};
// An LxAuth object (shared, its login is reused), a "user,password" text, or neither.
using AuthArgument = std::variant<InvalidAuth, std::shared_ptr<LxAuth>, std::string>;

// An account argument of None: the default local simulated account.
struct DefaultAccount {};
// An object that is none of the account classes.
struct InvalidAccount {};
using AccountArgument = std::variant<DefaultAccount, std::shared_ptr<LxBaseAccount>, InvalidAccount>;

// `web_gui` of a type other than bool and text.
struct InvalidWebGui {};
using WebGuiArgument = std::variant<bool, std::string, InvalidWebGui>;

struct ApiArguments {
  // The elements of a list, or the one argument that was not a list.
  std::vector<AccountArgument> accounts{DefaultAccount{}};
  AuthArgument auth;
  // Null: no backtest.
  std::shared_ptr<gxlib::md::BackTestService> backtest;
  WebGuiArgument web_gui = false;
  // The text of `debug` (Python's str of it when it is no text).
  std::string debug = "False";
  bool disable_print = false;
  std::string md_url;
  int32_t srandom = 0;
  int64_t mock_date_time = 0;
};

}  // namespace LxKit2
