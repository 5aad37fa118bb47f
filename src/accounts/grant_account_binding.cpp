// Boost 1.74's JSON reader still includes the old bind header, which announces
// its deprecation on every build unless the global placeholders are asked for.
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>
#include <stdexcept>

#include "accounts/account_requests.h"
#include "accounts/lx_auth.h"
#include "gxlib/http_client.h"
#include "gxlib/json_nesting.h"
#include "gxlib/morvex_id.h"

namespace LxKit2 {
namespace {

constexpr const char* kBindingFailedPrefix = "添加期货账户失败, ";
constexpr long kHttpOk = 200;

}  // namespace

std::string GrantAccountUrl(const std::string& auth_host, const std::string& account) {
  return "https://" + auth_host + kGrantAccountsPath + gxlib::PercentEncodePathSegment(account);
}

std::string BindingRefusalText(const std::string& body) {
  // The reader recurses once per level: a deeper reply is refused unread,
  // with the reader's own kind of error.
  if (!gxlib::JsonNestingWithin(body)) {
    throw boost::property_tree::json_parser_error(std::string("JSON ") + gxlib::JsonTooDeepText(), "", 0);
  }
  std::istringstream stream(body);
  boost::property_tree::ptree reply;
  boost::property_tree::read_json(stream, reply);
  return reply.get<std::string>("error");
}

bool BindGrantAccount(const std::shared_ptr<LxAuth>& auth, const std::string& account) {
  if (!auth || !auth->client) throw std::invalid_argument("BindGrantAccount needs a logged-in LxAuth");
  const std::optional<std::string> host = gxlib::ServiceHostFromEnvironment(gxlib::kAuthHostVariable);
  if (!host) {
    throw std::logic_error(std::string(kBindingFailedPrefix) + "本地用户不能绑定期货账户 " + account +
                           ", 请设置用户服务地址 " + gxlib::kAuthHostVariable);
  }
  std::string access_token;
  auth->client->GetAccessToken(access_token);
  gxlib::HttpRequest request;
  request.method = gxlib::HttpMethod::kPut;
  request.url = GrantAccountUrl(*host, account);
  request.header_lines = {"Authorization: Bearer " + access_token};
  request.timeout = kAccountRequestTimeout;
  gxlib::WipeText(access_token);
  gxlib::HttpResponse response;
  try {
    response = gxlib::PerformHttpRequest(request);
  } catch (...) {
    gxlib::WipeText(request.header_lines.front());  // the bearer token
    throw;
  }
  gxlib::WipeText(request.header_lines.front());
  if (response.transferred && response.status == kHttpOk) return true;
  if (response.too_large) {
    throw std::logic_error(kBindingFailedPrefix + std::string("用户服务的应答过大: ") + response.failure);
  }
  throw std::logic_error(kBindingFailedPrefix + BindingRefusalText(response.body));
}

}  // namespace LxKit2
