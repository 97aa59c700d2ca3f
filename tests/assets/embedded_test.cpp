/*
 * Checks the tables that hold embedded asset files against the files on disk that they were made
 * from. One test walks the sample folder and compares paths and bytes, and the next ones probe the
 * same table through findIn for types, misses and empty files. The last test is compiled only
 * where VELK_FRONTEND_EMBEDDED is defined, and reaches the web client through find and all, which
 * take no table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "assets/embedded.h"
#include "assets/lookup.h"
#include "support/test_env.h"

// Tables generated at build time by tools/embed_assets from tests/data/assets/sample
// and from a folder that does not exist.
namespace velk::assets::generated {
std::span<const Asset> sampleTable();
std::span<const Asset> emptyTable();
}  // namespace velk::assets::generated

namespace velk::assets {
namespace {

// The stream iterators copy every byte, white space included, which reads with >> would skip.
std::string readFixture(const std::string& path) {
  std::ifstream in(velk::testing::testDataPath("assets/sample/" + path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(EmbeddedAssets, EveryFileIsEmbeddedByteForByteUnderItsRelativePath) {
  const auto table = generated::sampleTable();
  std::vector<std::string> onDisk;
  const auto root = std::filesystem::path(velk::testing::testDataPath("assets/sample"));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // Folders have no entry of their own in the table. generic_string writes forward slashes, as
    // the embedded paths do.
    if (entry.is_regular_file()) onDisk.push_back(entry.path().lexically_relative(root).generic_string());
  }
  // A directory iterator gives its entries in no set order. The table is not sorted here, so the
  // comparison also requires it to be in path order already.
  std::sort(onDisk.begin(), onDisk.end());

  std::vector<std::string> embedded;
  for (const Asset& asset : table) embedded.emplace_back(asset.path);
  EXPECT_EQ(embedded, onDisk);  // sorted, relative, no leading slash, nested folders kept

  for (const Asset& asset : table) {
    // Binary files hold NUL and high bytes; scripts hold quotes, backslashes and "??".
    EXPECT_EQ(asset.bytes, readFixture(std::string(asset.path))) << asset.path;
  }
}

TEST(EmbeddedAssets, MimeTypeFollowsTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"assets/app-1a2b.js", "text/javascript; charset=utf-8"},
      {"assets/app-1a2b.css", "text/css; charset=utf-8"},
      {"logo.svg", "image/svg+xml"},
      {"assets/nested/logo.png", "image/png"},
      {"favicon.ico", "image/x-icon"},
      {"assets/font.woff2", "font/woff2"},
      {"assets/data.JSON", "application/json"},
      {"assets/app-1a2b.js.map", "application/json"},
      {"empty.txt", "text/plain; charset=utf-8"},
      {"assets/unknown.bin", "application/octet-stream"},
  };
  // The upper-case data.JSON shows that the extension is matched without regard to case, and
  // app-1a2b.js.map that the last extension decides.
  for (const auto& [path, mime] : cases) {
    const Asset* asset = findIn(generated::sampleTable(), path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_EQ(asset->mimeType, mime) << path;
  }
}

TEST(EmbeddedAssets, FindMatchesOnlyExactPaths) {
  const auto table = generated::sampleTable();
  // Compares addresses: findIn must return the table's own element, so the loop variable has to
  // stay a reference.
  for (const Asset& asset : table) EXPECT_EQ(findIn(table, asset.path), &asset) << asset.path;

  const char* misses[] = {"",        "/index.html",       "index.htm", "index.html/",  "assets",
                          "assets/", "ASSETS/font.woff2", "zzz",       "assets/nested"};
  for (const char* path : misses) EXPECT_EQ(findIn(table, path), nullptr) << path;

  // An empty file still has an entry, so the pointer, not the size of the bytes, tells it from a
  // miss.
  const Asset* empty = findIn(table, "empty.txt");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->bytes.empty());
}

TEST(EmbeddedAssets, MissingFolderGivesAnEmptyTable) {
  EXPECT_TRUE(generated::emptyTable().empty());
  EXPECT_EQ(findIn(generated::emptyTable(), "index.html"), nullptr);
}

#ifdef VELK_FRONTEND_EMBEDDED
TEST(EmbeddedAssets, TheBuiltWebClientIsEmbedded) {
  const Asset* index = find("index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->mimeType, "text/html; charset=utf-8");
  // The server places its globals in front of the closing head tag.
  EXPECT_NE(index->bytes.find("</head>"), std::string_view::npos);
  for (const Asset& asset : all()) {
    EXPECT_EQ(find(asset.path), &asset) << asset.path;
  }
}
#endif

}  // namespace
}  // namespace velk::assets
