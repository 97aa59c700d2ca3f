// The command-line option parser: a single or double dash before the name,
// the value as the next argument or after "=", switches without a value
// (or with "=true"/"=false"), and parsing stops at the first argument that
// is not an option. Errors are returned, never acted on (the caller decides
// the exit status); the message and the usage text go to the output first.
#pragma once

#include <iosfwd>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace velk::host {

// "-h" or "-help" was given and is not a defined option.
inline constexpr ErrorTag errHelpRequested{"help requested"};
// Any other refusal of the parser (unknown option, missing value, ...).
inline constexpr ErrorTag errBadOption{"bad option"};

class OptionSet {
 public:
  // `name` heads the usage text; messages go to `output` (standard error
  // when null).
  explicit OptionSet(std::string name, std::ostream* output = nullptr);

  // The targets must outlive the set; each gets its default at once.
  void addText(std::string name, std::string* target, std::string defaultValue, std::string usage);
  void addSwitch(std::string name, bool* target, bool defaultValue, std::string usage);

  // Parses the arguments after the program path. On a help request the
  // usage text is written and an errHelpRequested error returned; on a bad
  // option the message and the usage text are written and an errBadOption
  // error with the same message returned.
  Status parse(std::span<const std::string> args);

  // The arguments left after the options.
  const std::vector<std::string>& rest() const { return rest_; }

  // The usage text, options in name order.
  std::string usage() const;

 private:
  struct Option {
    bool isSwitch = false;
    std::string* text = nullptr;
    bool* flag = nullptr;
    std::string defaultValue;
    std::string usage;
  };

  // Parses one option at args[i]; advances i past what it used. Returns
  // false with `done` when the options end there.
  Status parseOne(std::span<const std::string> args, std::size_t& i, bool& done);
  Status refuse(std::string message);

  std::string name_;
  std::ostream* output_;
  std::map<std::string, Option, std::less<>> options_;
  std::vector<std::string> rest_;
};

}  // namespace velk::host
