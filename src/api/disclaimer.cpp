/*
 * Builds the disclaimer line from a fixed sentence and an address. The address comes from the
 * environment variable, or else is the absolute, normalized path of the package's terms file.
 */
#include "api/disclaimer.h"

#include <cstdlib>

#include "api/api_texts.h"

namespace LxKit2 {

std::string DisclaimerAddress(const std::filesystem::path& package_dir) {
  const char* configured = std::getenv(kDisclaimerAddressVariable);
  if (configured != nullptr && *configured != '\0') return configured;
  return (std::filesystem::absolute(package_dir) / kDisclaimerFileName).lexically_normal().string();
}

std::string DisclaimerLine(const std::string& address) { return std::string(kDisclaimerSentence) + address; }

}  // namespace LxKit2
