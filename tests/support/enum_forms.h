// Checks of a named enumeration's JSON form: every text of its table reads
// as its enumerator and writes back as itself; any other text reads as the
// unknown enumerator and is written back as it came.
#pragma once

#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/named_enum.h"
#include "base/record.h"

namespace velk::testing {

template <Named E>
void expectEnumForms(std::initializer_list<std::pair<std::string_view, E>> known,
                     std::initializer_list<std::string_view> unknown) {
  EXPECT_EQ(known.size(), std::size(NamedEnum<E>::names)) << "every text of the table is a case";
  auto check = [](std::string_view text, E want) {
    std::string quoted;
    json::appendString(quoted, text);
    auto read = json::decodeRecord<Decoded<E>>(quoted);
    ASSERT_TRUE(read) << quoted << ": " << read.error().message();
    EXPECT_EQ(read->value(), want) << quoted;
    EXPECT_EQ(read->text(), text);
    EXPECT_EQ(json::encodeRecord(*read), quoted);
    EXPECT_EQ(fromName<E>(text), want) << quoted;
  };
  for (const auto& [text, value] : known) {
    check(text, value);
    EXPECT_EQ(nameOf(value), text);
  }
  for (std::string_view text : unknown) check(text, NamedEnum<E>::unknown);

  // As for a text member, anything but a text is refused.
  auto number = json::decodeRecord<Decoded<E>>("1");
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().message(), "JSON 值需要文本。");
}

}  // namespace velk::testing
