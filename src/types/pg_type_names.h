// The PostgreSQL-family type names that more than one layer picks out by
// name: the openGauss types read and written in their own text, and the
// interval types with their field qualifiers.
#pragma once

#include <array>
#include <string_view>

namespace velk::types {

inline constexpr std::array<std::string_view, 19> openGaussNativeNames = {
    "HLL",
    "NAME",
    "SMGR",
    "HASH16",
    "HASH32",
    "HSTORE",
    "ABSTIME",
    "RELTIME",
    "EXCEPTION",
    "TINTERVAL",
    "INT2VECTOR",
    "BULK_EXCEPTION",
    "INT2VECTOR_EXTEND",
    "DB4AI.SNAPSHOT_NAME",
    "ANYTYPE",
    "ANYDATA",
    "ANYDATASET",
    "UNKNOWN",
    "UNDEFINED",
};

inline constexpr std::array<std::string_view, 14> intervalNames = {
    "INTERVAL",
    "INTERVAL YEAR",
    "INTERVAL MONTH",
    "INTERVAL DAY",
    "INTERVAL HOUR",
    "INTERVAL MINUTE",
    "INTERVAL SECOND",
    "INTERVAL YEAR TO MONTH",
    "INTERVAL DAY TO HOUR",
    "INTERVAL DAY TO MINUTE",
    "INTERVAL DAY TO SECOND",
    "INTERVAL HOUR TO MINUTE",
    "INTERVAL HOUR TO SECOND",
    "INTERVAL MINUTE TO SECOND",
};

}  // namespace velk::types
