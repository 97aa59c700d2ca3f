/*
 * Turns the body of a server error into an Error and checks the shape of a notice. Both walk the
 * body with one reader, which hands each field to a visitor and succeeds only if the terminator is
 * the last byte. For an error the visitor fills a shared field record, from which the text and
 * SQLSTATE are then copied; for a notice it does nothing. No session is touched here: a malformed
 * body is only reported, and the caller decides what becomes of the connection.
 */
#include "pgwire/server_report.h"

#include <memory>
#include <string>

#include "pgwire/errors.h"
#include "pgwire/framing.h"
#include "pgwire/messages.h"

namespace velk::pgwire {

namespace {

// Visits each (letter, value) field up to the zero byte that must end the body.
template <class Visit>
bool readFields(std::string_view body, Visit&& visit) {
  // The visitor may already have run for some fields when this returns false, so a caller must
  // look at the result before using what was gathered.
  MessageReader r(body);
  for (;;) {
    auto field = static_cast<ErrorField>(r.byte());
    if (!r.ok) return false;
    if (field == ErrorField::end) return r.atEnd();
    std::string_view value = r.cstr();
    if (!r.ok) return false;
    visit(field, value);
  }
}

// With `gauss` set, two letters fill internalCode and module instead, and column and dataType stay
// empty.
std::string* fieldOf(ServerErrorFields& f, ErrorField field, bool gauss) {
  switch (field) {
    case ErrorField::severity: return &f.severity;
    case ErrorField::severityName: return &f.severityName;
    case ErrorField::code: return &f.code;
    case ErrorField::message: return &f.message;
    case ErrorField::detail: return &f.detail;
    case ErrorField::hint: return &f.hint;
    case ErrorField::position: return &f.position;
    case ErrorField::internalPosition: return &f.internalPosition;
    case ErrorField::internalQuery: return &f.internalQuery;
    case ErrorField::where: return &f.where;
    case ErrorField::schema: return &f.schema;
    case ErrorField::table: return &f.table;
    case ErrorField::column: return gauss ? &f.internalCode : &f.column;
    case ErrorField::dataType: return gauss ? &f.module : &f.dataType;
    case ErrorField::constraint: return &f.constraint;
    case ErrorField::file: return &f.file;
    case ErrorField::line: return &f.line;
    case ErrorField::routine: return &f.routine;
    case ErrorField::end: break;
  }
  // Letters added by later servers are passed over, as the protocol asks.
  return nullptr;
}

}  // namespace

std::optional<Error> serverError(std::string_view body, bool gaussFields) {
  auto fields = std::make_shared<ServerErrorFields>();
  bool whole = readFields(body, [&](ErrorField field, std::string_view value) {
    if (std::string* slot = fieldOf(*fields, field, gaussFields)) slot->assign(value);
  });
  if (!whole) return std::nullopt;
  std::string text = fields->message.empty() ? std::string(messages::serverReportedError) : fields->message;
  // Message "duplicate key" with detail "id 7 exists" becomes "duplicate key (id 7 exists)".
  if (!fields->detail.empty()) text.append(" (").append(fields->detail).append(")");
  // Copied, not moved out, because the record handed on below must still hold its code.
  std::string sqlstate = fields->code;
  return Error(errServer, std::move(text), std::move(sqlstate)).withServerFields(std::move(fields));
}

bool wellFormedNotice(std::string_view body) {
  return readFields(body, [](ErrorField, std::string_view) {});
}

}  // namespace velk::pgwire
