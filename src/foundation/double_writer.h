#pragma once
// How a double becomes JSON text. Finite values keep RapidJSON's shortest
// round-trip form; NaN marks "no value" in every record (prices before the
// first quote, costs without an instrument), and readers of our texts expect
// the string "-" for it rather than a parse error. Infinities stay bare words:
// they never occur in records we are asked to read back.
#include <cmath>
#include <string_view>

#include <rapidjson/writer.h>

namespace tidy_marshal {

// `writer` is a plain rapidjson::Writer (or anything with its String, RawValue
// and Double members); its own Double is used for finite values only.
template <class Writer>
bool WriteDouble(Writer& writer, double value) {
  static constexpr std::string_view kNanText = "-";
  static constexpr std::string_view kPositiveInfinity = "Infinity";
  static constexpr std::string_view kNegativeInfinity = "-Infinity";
  if (std::isnan(value)) {
    return writer.String(kNanText.data(), static_cast<rapidjson::SizeType>(kNanText.size()));
  }
  if (std::isinf(value)) {
    const std::string_view text = value > 0 ? kPositiveInfinity : kNegativeInfinity;
    return writer.RawValue(text.data(), text.size(), rapidjson::kNumberType);
  }
  return writer.Double(value);
}

// RapidJSON's Writer::Double is not virtual, but Value::Accept is a template
// over the handler type, so hiding Double in a derived writer is enough for
// every double of a document to pass through WriteDouble.
template <class OutputStream>
class DoubleRuleWriter : public rapidjson::Writer<OutputStream> {
  using Base = rapidjson::Writer<OutputStream>;

 public:
  using Base::Base;

  bool Double(double value) { return WriteDouble(static_cast<Base&>(*this), value); }
};

}  // namespace tidy_marshal
