// The one openGauss build and mode on which writing sparse vectors was
// verified; plans that hold them are refused anywhere else.
#pragma once

#include <string_view>

namespace velk::domain {

// Engine "openGauss", mode exactly "A" and exactly the verified version text.
bool OpenGaussSparseBaseline(std::string_view engine, std::string_view mode, std::string_view version);

}  // namespace velk::domain
