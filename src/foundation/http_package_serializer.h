#pragma once
// Reader of a futures company's broker package file: one JSON object whose
// member named by the broker id describes that company's front.
#include <string>
#include <vector>

#include "foundation/serializer.h"

struct BrokerPackage {
  std::vector<std::string> category;  // product families the company supports
  std::string url;                    // front address
};

class HttpPackageSerializer : public tidy_marshal::Serializer<HttpPackageSerializer> {
 public:
  explicit HttpPackageSerializer(std::string root_key);

  // Fills `package` from the member named by the root key of the parsed
  // document. A root that is no object, or that lacks the member, leaves the
  // package as it was; false when a wrongly typed field ended the load, with
  // the fields read before it kept.
  bool ToVar(BrokerPackage& package);

  void DefineStruct(BrokerPackage& package);

 private:
  std::string root_key_;
};
