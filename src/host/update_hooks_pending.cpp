// Stand-ins until the self-update exists: no helper mode to hand over to and
// no start receipt to write. The update work replaces this file.
#include "host/update_hooks.h"

namespace velk::host {

Result<bool> HandlePortableUpdate(std::span<const std::string>) { return false; }

Status MarkReady() { return {}; }

}  // namespace velk::host
