#pragma once
// The strategy's login to the user service: a thin owner of the engine's
// user-service client. An LxAuth exists only logged in; copies share one client.
#include <memory>
#include <string>

#include "gxlib/morvex_id.h"

class LxAuth {
 public:
  static constexpr const char* kClientId = "morvex_lx";
  // Confidential-client secret of the user service; unset: a public client.
  static constexpr const char* kClientSecretVariable = "LXKIT2_CLIENT_SECRET";

  // Logs `user_name` in; `options` goes unchanged to MorvexId::Create.
  // std::invalid_argument for an empty user name or password (nothing is sent)
  // and for a refused login; the client's own exceptions pass through.
  LxAuth(const std::string& user_name, const std::string& password, const std::string& options);

  // Never null after construction.
  std::shared_ptr<gxlib::MorvexId> client;
};
