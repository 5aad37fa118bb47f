/*
 * Finds a broker's trading front address. FetchBrokerFrontUrl reads the file host from the
 * environment, fetches the broker's package from the address BrokerPackageUrl builds, and passes
 * the body to FrontUrlFromBrokerPackage. That function returns the package's url only when its
 * categories include kKitCategory. A missing host or an untransferred reply raises
 * BrokerUnreachable, an oversized reply raises its own error, and a package without the category
 * raises BrokerWithoutKit.
 */
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "accounts/account_requests.h"
#include "foundation/http_package_serializer.h"
#include "gxlib/http_client.h"

namespace LxKit2 {
namespace {

std::runtime_error BrokerUnreachable(const std::string& broker_id) {
  return std::runtime_error("不支持该期货公司 - " + broker_id + "，请联系期货公司.");
}

std::runtime_error BrokerWithoutKit(const std::string& broker_id) {
  return std::runtime_error("该期货公司 - " + broker_id + " 暂不支持 LxKit2 登录，请联系期货公司.");
}

}  // namespace

std::string BrokerPackageUrl(const std::string& file_host, const std::string& broker_id) {
  return "https://" + file_host + "/" + gxlib::PercentEncodePathSegment(broker_id + ".json");
}

std::string FrontUrlFromBrokerPackage(std::string_view body, const std::string& broker_id) {
  HttpPackageSerializer serializer(broker_id);
  BrokerPackage package;
  // A body that fails to load is not converted, so the package keeps its default-constructed
  // contents. It then meets the category check below like any other package.
  if (serializer.Load(body)) serializer.ToVar(package);
  const auto& categories = package.category;
  if (std::find(categories.begin(), categories.end(), kKitCategory) == categories.end()) {
    throw BrokerWithoutKit(broker_id);
  }
  return package.url;
}

std::string FetchBrokerFrontUrl(const std::string& broker_id) {
  const std::optional<std::string> host = gxlib::ServiceHostFromEnvironment(kFileHostVariable);
  if (!host) throw BrokerUnreachable(broker_id);
  gxlib::HttpRequest request;
  request.url = BrokerPackageUrl(*host, broker_id);
  request.timeout = kAccountRequestTimeout;
  // The status is not consulted: an error page is judged by its body like any other.
  const gxlib::HttpResponse response = gxlib::PerformHttpRequest(request);
  if (response.too_large) {
    throw std::runtime_error("期货公司 - " + broker_id + " 的配置应答过大: " + response.failure);
  }
  if (!response.transferred) throw BrokerUnreachable(broker_id);
  return FrontUrlFromBrokerPackage(response.body, broker_id);
}

}  // namespace LxKit2
