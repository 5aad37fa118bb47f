/*
 * Maps an instrument record to and from the contract query's JSON object, and writes arrays of
 * such objects. DefineStruct serves both directions: values derived from the contract part are
 * computed before the rows run, and on load the copied contract fields are stored back afterwards.
 */
#include "foundation/instrument_serializer.h"

#include <utility>

#include "foundation/field_serializer.h"

namespace LxKit2 {

void InstrumentSerializer::DefineStruct(gxlib::md::Instrument& instrument) {
  using field_rows::ProcessComputed;
  // Taken before any row runs: a load may replace the record's contract part.
  const gxlib::md::InstrumentContract& contract = instrument.Contract();
  // Delivery year and month are read into these copies; after a load, StoreChangesInto gives the
  // record a contract part of its own only if one of them changed.
  field_rows::LoadableContractFields contract_fields(contract);
  const std::string underlying_symbol = field_rows::UnderlyingSymbolOf(instrument);
  // Nanosecond instants become seconds, as the contract lists carry them; on load these rows are
  // read and dropped.
  const double expire_seconds = field_rows::EpochNanoToSeconds(contract.expire_datetime);
  const double last_exercise_seconds = field_rows::EpochNanoToSeconds(contract.last_exercise_datetime);

  Process(instrument.instrument_id, "instrument_id");
  Process(instrument.instrument_name, "instrument_name");
  Process(instrument.exchange_id, "exchange_id");
  Process(instrument.product_id, "product_id");
  Process(instrument.price_tick, "price_tick");
  Process(instrument.volume_multiple, "volume_multiple");
  ProcessComputed(*this, underlying_symbol, "underlying_symbol");
  Process(instrument.strike_price, "strike_price");
  Process(instrument.expired, "expired");
  ProcessComputed(*this, expire_seconds, "expire_datetime");
  Process(contract_fields.delivery_year, "delivery_year");
  Process(contract_fields.delivery_month, "delivery_month");
  ProcessComputed(*this, last_exercise_seconds, "last_exercise_datetime");
  Process(instrument.upper_limit, "upper_limit");
  Process(instrument.lower_limit, "lower_limit");
  Process(instrument.pre_settlement, "pre_settlement");
  Process(instrument.pre_open_interest, "pre_open_interest");
  Process(instrument.pre_close, "pre_close");

  // Only on load: a save never changes the copies.
  if (!SaveMode()) contract_fields.StoreChangesInto(instrument);
}

std::string InstrumentsToJsonArray(std::vector<gxlib::md::Instrument> instruments) {
  InstrumentSerializer serializer;
  serializer.SaveArray(instruments);
  std::string text;
  serializer.ToString(text);
  return text;
}

}  // namespace LxKit2
