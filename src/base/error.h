// Errors are values: one complete sentence for the user, an optional cause,
// an optional tag that lets callers recognise a condition through any
// number of wrappings, and, for a database server's report, every field the
// server sent.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace velk {

// A condition that callers test for. Identity is the object's address, so
// every tag is one `inline constexpr` object in a header.
struct ErrorTag {
  const char* name;
};

// A database server's error report field by field, as the PostgreSQL
// protocol's ErrorResponse carries it. Fields the server left out are empty.
struct ServerErrorFields {
  std::string severity;      // localised ("ERROR", "FATAL", ...)
  std::string severityName;  // the same, never localised
  std::string code;          // SQLSTATE
  std::string message;
  std::string detail;
  std::string hint;
  std::string position;          // in the statement text, counted in characters from 1
  std::string internalPosition;  // the same in `internalQuery`
  std::string internalQuery;     // a statement the server made itself (a function body, ...)
  std::string where;             // the call stack or context
  std::string schema;
  std::string table;
  std::string column;
  std::string dataType;
  std::string constraint;
  std::string file;  // the server's source position
  std::string line;
  std::string routine;
  // openGauss sends its own internal error code and module name in the
  // letters PostgreSQL uses for column and data type.
  std::string internalCode;
  std::string module;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(const ErrorTag& tag, std::string message, std::string detail = {})
      : message_(std::move(message)), detail_(std::move(detail)), tag_(&tag) {}

  // The whole text, causes included, as the user sees it.
  const std::string& message() const { return message_; }
  // Machine-readable detail of a tagged error (an SQLSTATE, an error number).
  const std::string& detail() const { return detail_; }
  const ErrorTag* tag() const { return tag_; }
  const Error* cause() const { return cause_.get(); }
  // Every field of a server's report; null for other errors. Shared, so
  // copying an error stays cheap.
  const std::shared_ptr<const ServerErrorFields>& serverFields() const { return serverFields_; }
  Error withServerFields(std::shared_ptr<const ServerErrorFields> fields) && {
    serverFields_ = std::move(fields);
    return std::move(*this);
  }

  // "context: cause" — the usual wrapping.
  Error wrap(std::string_view context) const {
    std::string text;
    text.reserve(context.size() + 2 + message_.size());
    text.append(context).append(": ").append(message_);
    return wrapped(std::move(text), *this);
  }
  // A wrapping whose text the caller lays out itself (full-width colon,
  // cause first, ...). The cause stays testable.
  static Error wrapped(std::string message, Error cause) {
    Error e(std::move(message));
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }
  // The same as `wrapped`, with a tag of its own on the outer error.
  static Error wrapped(const ErrorTag& tag, std::string message, Error cause, std::string detail = {}) {
    Error e(tag, std::move(message), std::move(detail));
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

 private:
  std::string message_;
  std::string detail_;
  const ErrorTag* tag_ = nullptr;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const ServerErrorFields> serverFields_;
};

// The first error in the chain (the error itself, then its causes) that
// carries the tag, or null.
inline const Error* findError(const Error& err, const ErrorTag& tag) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->tag() == &tag) return e;
  }
  return nullptr;
}

inline bool isError(const Error& err, const ErrorTag& tag) { return findError(err, tag) != nullptr; }

// The innermost error of the chain.
inline const Error& rootCause(const Error& err) {
  const Error* e = &err;
  while (e->cause() != nullptr) e = e->cause();
  return *e;
}

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error err) { return std::unexpected<Error>(std::move(err)); }
inline std::unexpected<Error> fail(const ErrorTag& tag, std::string message, std::string detail = {}) {
  return std::unexpected<Error>(Error(tag, std::move(message), std::move(detail)));
}

// Conditions shared by every layer that talks to the outside.
inline constexpr ErrorTag errCancelled{"cancelled"};
inline constexpr ErrorTag errDeadlineExceeded{"deadline exceeded"};
// A socket read or write ran past its own time limit (not the caller's deadline).
inline constexpr ErrorTag errNetworkTimeout{"network timeout"};
// Connecting, reading or writing failed at the network level.
inline constexpr ErrorTag errNetwork{"network failure"};
// The connection can no longer be used (protocol out of step, closed by the peer).
inline constexpr ErrorTag errBrokenConnection{"broken connection"};

}  // namespace velk
