#pragma once
// JSON texts of contract information: the shorter list that contract queries
// answer with, one object per instrument.
#include <string>
#include <vector>

#include "foundation/serializer.h"
#include "gxlib/records/md.h"

namespace LxKit2 {

class InstrumentSerializer : public tidy_marshal::Serializer<InstrumentSerializer> {
 public:
  void DefineStruct(gxlib::md::Instrument& instrument);
};

// A JSON array of the instruments' contract objects, in the order given
// (compact text; "[]" for none). Taken by value: callers build the list for
// this one answer and move it in.
std::string InstrumentsToJsonArray(std::vector<gxlib::md::Instrument> instruments);

}  // namespace LxKit2
