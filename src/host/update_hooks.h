// The two calls of the self-update that start-up makes.
#pragma once

#include <span>
#include <string>

#include "base/error.h"

namespace velk::host {

// True when the arguments asked for the update helper ("--velk-update-helper"
// first) and it has run; its error otherwise.
Result<bool> HandlePortableUpdate(std::span<const std::string> args);

// Creates the start receipt that VELK_UPDATE_READY_FILE names, if any.
Status MarkReady();

}  // namespace velk::host
