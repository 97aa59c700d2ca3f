/*
 * Checks that status and write-mode texts map to their enumerators and back without losing
 * anything. The first test runs each enum's table of known texts, plus some near misses, through
 * the shared expectEnumForms helper; the second decodes whole JSON records and encodes them again.
 * Together they hold the rule that an unlisted text becomes `other` yet keeps its own spelling, so
 * that a record can be read and rewritten unchanged.
 */
#include "domain/statuses.h"

#include <gtest/gtest.h>

#include "domain/records.h"
#include "support/enum_forms.h"

namespace velk::domain {
namespace {

using testing::expectEnumForms;

TEST(Statuses, TextsReadAsTheirEnumeratorsAndOthersAreKept) {
  // Letter case and blanks count, as they did for the texts compared before.
  expectEnumForms<WriteMode>({{"", WriteMode::none},
                              {"upsert", WriteMode::upsert},
                              {"insert", WriteMode::insert},
                              {"truncate-insert", WriteMode::truncateInsert}},
                             {"merge", "Upsert", " insert", "truncate_insert", "清空"});
  // The known texts differ per enum: "success" has an enumerator here but is among the unknown
  // texts of TableStatus below.
  expectEnumForms<ReceiptStatus>({{"", ReceiptStatus::none},
                                  {"success", ReceiptStatus::success},
                                  {"partial", ReceiptStatus::partial},
                                  {"failed", ReceiptStatus::failed},
                                  {"cancelled", ReceiptStatus::cancelled}},
                                 {"succeeded", "partially_applied", "FAILED"});
  expectEnumForms<TableStatus>({{"", TableStatus::none},
                                {"applied", TableStatus::applied},
                                {"failed", TableStatus::failed},
                                {"skipped", TableStatus::skipped}},
                               {"success", "Applied", "skipped "});
}

TEST(Statuses, AReceiptKeepsTextsItDoesNotKnow) {
  // A receipt of another version: its texts are written back byte for byte.
  const std::string line =
      R"({"id":"r","label":"","source":"","target":"","createdAt":"","status":"queued","applied":0,"skipped":0,)"
      R"("rowsInserted":0,"rowsUpdated":0,"results":[{"table":"a","writeMode":"merge","status":"waiting",)"
      R"("message":"","inserts":0,"updates":0,"structure":false}]})";
  auto receipt = json::decodeRecord<SyncRecord>(line);
  ASSERT_TRUE(receipt) << receipt.error().message();
  // `other` alone could not tell "queued" from "waiting"; the comparison with `line` below shows
  // that each text is kept along with the enumerator.
  EXPECT_EQ(receipt->status, ReceiptStatus::other);
  EXPECT_EQ(receipt->results[0].writeMode, WriteMode::other);
  EXPECT_EQ(receipt->results[0].status, TableStatus::other);
  EXPECT_EQ(json::encodeRecord(*receipt), line);

  // null leaves a status as it was; the write mode not given is left out.
  auto result = json::decodeRecord<TableResult>(R"({"table":"a","writeMode":"","status":"applied","status":null})");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->status, TableStatus::applied);
  // Of the members missing or empty in the input, writeMode alone is left out; message, the counts
  // and structure are written with their empty values.
  EXPECT_EQ(json::encodeRecord(*result),
            R"({"table":"a","status":"applied","message":"","inserts":0,"updates":0,"structure":false})");
}

}  // namespace
}  // namespace velk::domain
