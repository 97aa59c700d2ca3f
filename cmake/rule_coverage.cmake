# The rule coverage evidence is a JSON document in src/rules, compiled into
# velk_rules as one string literal: src/rules/rule_coverage_evidence.cpp
# includes the header made here. Editing the document reconfigures.

set(velk_coverage_json ${CMAKE_CURRENT_LIST_DIR}/../src/rules/rule_coverage_evidence.json)
set(velk_coverage_inc ${CMAKE_BINARY_DIR}/generated/rules/rule_coverage_evidence.inc)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${velk_coverage_json})
file(READ ${velk_coverage_json} velk_coverage_text)
# The file ends in a line feed as text files do; the document has none.
string(REGEX REPLACE "\n$" "" velk_coverage_text "${velk_coverage_text}")
string(FIND "${velk_coverage_text}" ")evidence\"" velk_coverage_end)
if(NOT velk_coverage_end EQUAL -1)
  message(FATAL_ERROR "${velk_coverage_json} contains )evidence\", which ends the string literal it is embedded in")
endif()
# Written only when the text changes, so an unchanged document compiles nothing.
file(CONFIGURE OUTPUT ${velk_coverage_inc} CONTENT "R\"evidence(@velk_coverage_text@)evidence\"\n" @ONLY)
