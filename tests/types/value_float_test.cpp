// Plain decimal texts that are already the float text of their value take a
// shortcut past reading and printing the float; here the shortcut is held
// to the long way (strtod or strtof, then the shortest text) over many
// generated texts around its edges: digit counts, powers of ten, zeros.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <variant>

#include "types/value.h"

#include "types/value_numbers.h"

namespace velk::types {
namespace {

TEST(ValueFloat, PlainTextsKeyAsTheirReadValue) {
  std::mt19937 random(7);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  for (int width : {32, 64}) {
    fieldType field;
    field.engine = domain::Engine::openGauss;
    field.kind = ValueKind::floatingPoint;
    field.size = width;
    convertedValue reused;
    for (int i = 0; i < 20000; ++i) {
      std::string text;
      if (pick(4) == 0) text.push_back('-');
      const int whole = pick(8);
      if (whole == 0) text.push_back('0');
      for (int k = 0; k < whole; ++k) text.push_back(static_cast<char>('0' + (k == 0 ? 1 + pick(9) : pick(10))));
      const int fraction = pick(20);
      if (fraction > 0) {
        text.push_back('.');
        for (int k = 0; k < fraction; ++k) text.push_back(static_cast<char>('0' + (pick(3) == 0 ? 0 : pick(10))));
      }
      const double read =
          width == 32 ? static_cast<double>(std::strtof(text.c_str(), nullptr)) : std::strtod(text.c_str(), nullptr);
      const double value = read == 0 ? 0 : read;
      const std::string expected = "f:" + floatText(value, width);
      valueFor(json::Value::number(text), field, reused);
      ASSERT_TRUE(reused.ok) << text;
      EXPECT_EQ(reused.key, expected) << text << " at " << width << " bits";
      ASSERT_TRUE(std::holds_alternative<double>(reused.argument)) << text;
      EXPECT_EQ(std::get<double>(reused.argument), value) << text << " at " << width << " bits";
    }
  }
}

}  // namespace
}  // namespace velk::types
