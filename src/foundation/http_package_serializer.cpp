/*
 * Reads a broker package: ToVar parses the document and loads the root key's member through
 * DefineStruct's two rows.
 */
#include "foundation/http_package_serializer.h"

#include <utility>

HttpPackageSerializer::HttpPackageSerializer(std::string root_key) : root_key_(std::move(root_key)) {}

bool HttpPackageSerializer::ToVar(BrokerPackage& package) {
  return LoadWith(JsonDocument(), [&] { Process(package, root_key_); });
}

void HttpPackageSerializer::DefineStruct(BrokerPackage& package) {
  Process(package.category, "category");
  Process(package.url, "url");
}
