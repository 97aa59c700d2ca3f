// Helpers of the upload and artifact routes.
#pragma once

#include <string>
#include <string_view>

namespace velk::workbench {

// The Content-Disposition of a download: "attachment" with the file name as
// a token, a quoted text, or the UTF-8 extended form for other bytes.
std::string attachmentDisposition(std::string_view name);

}  // namespace velk::workbench
