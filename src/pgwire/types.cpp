/*
 * Translates a column's type OID into a display name by binary search over a constant table. The
 * table is sorted by OID, and a check at compile time guards that order because the search relies
 * on it. Two further OIDs are tested before the table, and only when the caller passes the
 * openGauss flag. The lookup works on constant data alone, so it needs no set-up call and shares
 * no mutable state.
 */
#include "pgwire/types.h"

#include <algorithm>
#include <iterator>

namespace velk::pgwire {

namespace {

// This OID and the next stay out of kBuiltinTypes, which goes from 83 straight to 114, so without
// the openGauss flag both come back with an empty name instead of RAW or BLOB.
constexpr std::uint32_t kGaussRawOid = 86;
constexpr std::uint32_t kGaussBlobOid = 88;

struct TypeEntry {
  std::uint32_t oid;
  // Views a string literal, which lives as long as the program, so typeName can hand it out
  // without a copy. Array types carry a leading underscore, as in _INT4 for INT4.
  std::string_view name;
};

// Built-in types of PostgreSQL (pg_type rows below 10000), sorted by OID.
// clang-format off: one line per entry would make the table 200 lines long.
constexpr TypeEntry kBuiltinTypes[] = {
{16, "BOOL"}, {17, "BYTEA"}, {18, "CHAR"}, {19, "NAME"}, {20, "INT8"}, {21, "INT2"}, 
{22, "INT2VECTOR"}, {23, "INT4"}, {24, "REGPROC"}, {25, "TEXT"}, {26, "OID"}, {27, "TID"}, 
{28, "XID"}, {29, "CID"}, {30, "OIDVECTOR"}, {32, "PG_DDL_COMMAND"}, {71, "PG_TYPE"}, {75, "PG_ATTRIBUTE"}, 
{81, "PG_PROC"}, {83, "PG_CLASS"}, {114, "JSON"}, {142, "XML"}, {143, "_XML"}, {194, "PG_NODE_TREE"}, 
{199, "_JSON"}, {210, "_PG_TYPE"}, {269, "TABLE_AM_HANDLER"}, {270, "_PG_ATTRIBUTE"}, {271, "_XID8"}, {272, "_PG_PROC"}, 
{273, "_PG_CLASS"}, {325, "INDEX_AM_HANDLER"}, {600, "POINT"}, {601, "LSEG"}, {602, "PATH"}, {603, "BOX"}, 
{604, "POLYGON"}, {628, "LINE"}, {629, "_LINE"}, {650, "CIDR"}, {651, "_CIDR"}, {700, "FLOAT4"}, 
{701, "FLOAT8"}, {705, "UNKNOWN"}, {718, "CIRCLE"}, {719, "_CIRCLE"}, {774, "MACADDR8"}, {775, "_MACADDR8"}, 
{790, "MONEY"}, {791, "_MONEY"}, {829, "MACADDR"}, {869, "INET"}, {1000, "_BOOL"}, {1001, "_BYTEA"}, 
{1002, "_CHAR"}, {1003, "_NAME"}, {1005, "_INT2"}, {1006, "_INT2VECTOR"}, {1007, "_INT4"}, {1008, "_REGPROC"}, 
{1009, "_TEXT"}, {1010, "_TID"}, {1011, "_XID"}, {1012, "_CID"}, {1013, "_OIDVECTOR"}, {1014, "_BPCHAR"}, 
{1015, "_VARCHAR"}, {1016, "_INT8"}, {1017, "_POINT"}, {1018, "_LSEG"}, {1019, "_PATH"}, {1020, "_BOX"}, 
{1021, "_FLOAT4"}, {1022, "_FLOAT8"}, {1027, "_POLYGON"}, {1028, "_OID"}, {1033, "ACLITEM"}, {1034, "_ACLITEM"}, 
{1040, "_MACADDR"}, {1041, "_INET"}, {1042, "BPCHAR"}, {1043, "VARCHAR"}, {1082, "DATE"}, {1083, "TIME"}, 
{1114, "TIMESTAMP"}, {1115, "_TIMESTAMP"}, {1182, "_DATE"}, {1183, "_TIME"}, {1184, "TIMESTAMPTZ"}, {1185, "_TIMESTAMPTZ"}, 
{1186, "INTERVAL"}, {1187, "_INTERVAL"}, {1231, "_NUMERIC"}, {1248, "PG_DATABASE"}, {1263, "_CSTRING"}, {1266, "TIMETZ"}, 
{1270, "_TIMETZ"}, {1560, "BIT"}, {1561, "_BIT"}, {1562, "VARBIT"}, {1563, "_VARBIT"}, {1700, "NUMERIC"}, 
{1790, "REFCURSOR"}, {2201, "_REFCURSOR"}, {2202, "REGPROCEDURE"}, {2203, "REGOPER"}, {2204, "REGOPERATOR"}, {2205, "REGCLASS"}, 
{2206, "REGTYPE"}, {2207, "_REGPROCEDURE"}, {2208, "_REGOPER"}, {2209, "_REGOPERATOR"}, {2210, "_REGCLASS"}, {2211, "_REGTYPE"}, 
{2249, "RECORD"}, {2275, "CSTRING"}, {2276, "ANY"}, {2277, "ANYARRAY"}, {2278, "VOID"}, {2279, "TRIGGER"}, 
{2280, "LANGUAGE_HANDLER"}, {2281, "INTERNAL"}, {2283, "ANYELEMENT"}, {2287, "_RECORD"}, {2776, "ANYNONARRAY"}, {2842, "PG_AUTHID"}, 
{2843, "PG_AUTH_MEMBERS"}, {2949, "_TXID_SNAPSHOT"}, {2950, "UUID"}, {2951, "_UUID"}, {2970, "TXID_SNAPSHOT"}, {3115, "FDW_HANDLER"}, 
{3220, "PG_LSN"}, {3221, "_PG_LSN"}, {3310, "TSM_HANDLER"}, {3361, "PG_NDISTINCT"}, {3402, "PG_DEPENDENCIES"}, {3500, "ANYENUM"}, 
{3614, "TSVECTOR"}, {3615, "TSQUERY"}, {3642, "GTSVECTOR"}, {3643, "_TSVECTOR"}, {3644, "_GTSVECTOR"}, {3645, "_TSQUERY"}, 
{3734, "REGCONFIG"}, {3735, "_REGCONFIG"}, {3769, "REGDICTIONARY"}, {3770, "_REGDICTIONARY"}, {3802, "JSONB"}, {3807, "_JSONB"}, 
{3831, "ANYRANGE"}, {3838, "EVENT_TRIGGER"}, {3904, "INT4RANGE"}, {3905, "_INT4RANGE"}, {3906, "NUMRANGE"}, {3907, "_NUMRANGE"}, 
{3908, "TSRANGE"}, {3909, "_TSRANGE"}, {3910, "TSTZRANGE"}, {3911, "_TSTZRANGE"}, {3912, "DATERANGE"}, {3913, "_DATERANGE"}, 
{3926, "INT8RANGE"}, {3927, "_INT8RANGE"}, {4066, "PG_SHSECLABEL"}, {4072, "JSONPATH"}, {4073, "_JSONPATH"}, {4089, "REGNAMESPACE"}, 
{4090, "_REGNAMESPACE"}, {4096, "REGROLE"}, {4097, "_REGROLE"}, {4191, "REGCOLLATION"}, {4192, "_REGCOLLATION"}, {4451, "INT4MULTIRANGE"}, 
{4532, "NUMMULTIRANGE"}, {4533, "TSMULTIRANGE"}, {4534, "TSTZMULTIRANGE"}, {4535, "DATEMULTIRANGE"}, {4536, "INT8MULTIRANGE"}, {4537, "ANYMULTIRANGE"}, 
{4538, "ANYCOMPATIBLEMULTIRANGE"}, {4600, "PG_BRIN_BLOOM_SUMMARY"}, {4601, "PG_BRIN_MINMAX_MULTI_SUMMARY"}, {5017, "PG_MCV_LIST"}, {5038, "PG_SNAPSHOT"}, {5039, "_PG_SNAPSHOT"}, 
{5069, "XID8"}, {5077, "ANYCOMPATIBLE"}, {5078, "ANYCOMPATIBLEARRAY"}, {5079, "ANYCOMPATIBLENONARRAY"}, {5080, "ANYCOMPATIBLERANGE"}, {6101, "PG_SUBSCRIPTION"}, 
{6150, "_INT4MULTIRANGE"}, {6151, "_NUMMULTIRANGE"}, {6152, "_TSMULTIRANGE"}, {6153, "_TSTZMULTIRANGE"}, {6155, "_DATEMULTIRANGE"}, {6157, "_INT8MULTIRANGE"}, 

};
// clang-format on

constexpr bool sortedByOid() {
  for (std::size_t i = 1; i < std::size(kBuiltinTypes); ++i) {
    // Equal OIDs fail too: lower_bound would stop at the first of the pair and the second name
    // could never be returned.
    if (kBuiltinTypes[i - 1].oid >= kBuiltinTypes[i].oid) return false;
  }
  return true;
}
// Stops the build when an entry is added out of order; otherwise a misplaced row could make
// lookups miss at run time without an error.
static_assert(sortedByOid());

}  // namespace

std::string_view typeName(bool openGauss, std::uint32_t oid) {
  // The flag decides, not the OID alone: 86 gives RAW with it, and without it falls through to the
  // search and finds nothing.
  if (openGauss) {
    if (oid == kGaussRawOid) return "RAW";
    if (oid == kGaussBlobOid) return "BLOB";
  }
  // Finds the first entry whose OID is not below the wanted one. For 23 that is INT4, an exact
  // hit; for 31 it is the entry of 32, which the next test rejects.
  auto it = std::lower_bound(std::begin(kBuiltinTypes), std::end(kBuiltinTypes), oid,
                             [](const TypeEntry& e, std::uint32_t v) { return e.oid < v; });
  // The end test must come first: an OID above the last entry, such as 7000, yields the end
  // iterator, which must not be dereferenced.
  if (it != std::end(kBuiltinTypes) && it->oid == oid) return it->name;
  return {};
}

}  // namespace velk::pgwire
