#pragma once
// The records the simulated futures counter keeps in the record store for
// an account: its login, funds, positions, orders, trades and notices. Each
// is built whole from the books and replaces the record under its key.
#include <cstdint>
#include <memory>
#include <string>

#include "futures_account.h"
#include "gxlib/node_db.h"

namespace gxlib::futures_counter {

void WriteLogin(MainNodeDb& db, const FuturesAccount& account);

// The funds record of the whole account (unit 0) or of one unit.
future::Account FundsRecord(const FuturesAccount& account, int32_t unit);

// The funds of the whole account and of every unit the account has used, and
// one position. Both are written every round a position is held and at every
// order and fill: a record of the last few writes that no one holds any more
// (neither the store, nor a round's changes, nor a reader) is written over
// instead of a new one made. Its texts are written again only after a login.
void WriteFunds(MainNodeDb& db, const FuturesAccount& account);
void WritePosition(MainNodeDb& db, const FuturesAccount& account, const FuturesPosition& position);

// Erases every order, trade, position and funds record of one trading unit
// of the account.
void EraseUnitRecords(MainNodeDb& db, const std::string& account_key, int32_t unit);

void WriteNotice(MainNodeDb& db, FuturesAccount& account, uint8_t level, std::string content, int64_t now);

}  // namespace gxlib::futures_counter
