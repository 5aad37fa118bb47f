#pragma once
// Every record type of the engine, and the two ordered lists the record
// stores are built over. A type's position in its list is its record type
// index: the tag of view references and change-log entries, so the order is
// fixed and new types may only be appended.
#include "foundation/record_type_list.h"
#include "gxlib/records/extension.h"
#include "gxlib/records/future.h"
#include "gxlib/records/md.h"
#include "gxlib/records/security.h"

namespace gxlib {

using MainRecordTypes = RecordTypeList<  //
    md::Exchange,                        // 0
    md::Instrument,                      // 1
    md::Product,                         // 2
    md::Session,                         // 3
    md::ChartContent,                    // 4
    md::KlineInfo,                       // 5
    md::TickInfo,                        // 6
    future::LoginContent,                // 7
    future::Account,                     // 8
    future::Position,                    // 9
    future::Order,                       // 10
    future::Trade,                       // 11
    future::Rate,                        // 12
    future::Bank,                        // 13
    future::TransferLog,                 // 14
    future::BankBalance,                 // 15
    future::Notice,                      // 16
    future::ExecOrder,                   // 17
    future::OptionSelfClose,             // 18
    future::Quote,                       // 19
    security::LoginContent,              // 20
    security::Order,                     // 21
    security::Trade,                     // 22
    security::Position,                  // 23
    future::CusCombinePosition,          // 24
    security::Account,                   // 25
    security::Bank,                      // 26
    security::TransferLog,               // 27
    security::Notice>;                   // 28

using MonitorRecordTypes = RecordTypeList<  //
    extension::MonitorData,                 // 0
    extension::PositionData,                // 1
    extension::PositionProfitData,          // 2
    extension::SumProfitData>;              // 3

static_assert(record_list_detail::AllKeyed<MainRecordTypes>::value);
static_assert(record_list_detail::AllKeyed<MonitorRecordTypes>::value);

}  // namespace gxlib
