// The one openGauss build and mode on which writing sparse vectors was
// verified; plans that hold them are refused anywhere else.
#pragma once

#include <string_view>

#include "domain/engine.h"

namespace velk::domain {

// openGauss, mode exactly "A" and exactly the verified version text.
bool OpenGaussSparseBaseline(Engine engine, std::string_view mode, std::string_view version);

}  // namespace velk::domain
