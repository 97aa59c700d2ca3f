// An ordered list of header fields with case-insensitive names.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velk::http {

// ASCII case-insensitive equality, as header names and tokens compare.
bool equalFold(std::string_view a, std::string_view b);

// An HTTP token (field and cookie names): visible ASCII without separators.
bool isToken(std::string_view text);

// Fields keep the order and the spelling in which they were added; names
// compare without regard to case. A name may occur several times (one entry
// per value, as received; a received field is never split at commas).
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of the name, or "" when absent.
  std::string_view get(std::string_view name) const;
  // Every value of the name, in order; views stay valid until the next change.
  std::vector<std::string_view> values(std::string_view name) const;
  bool has(std::string_view name) const;
  // Replaces every value of the name by one value.
  void set(std::string_view name, std::string_view value);
  // Appends one more value.
  void add(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  void clear() { fields_.clear(); }

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

}  // namespace velk::http
