// The plan file read in one pass for the tables a task works on. A plan
// file holds every table's source and target rows, tens of megabytes for
// one large table: the reader builds no JSON tree of the rows, only of the
// small members around them, and keeps no table that was not asked for.
//
// Whatever it cannot read the plain way is read again by getPlan, so that
// a broken file is refused with exactly getPlan's error.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/ids.h"
#include "base/json_stream.h"
#include "base/unicode.h"
#include "sync/messages.h"
#include "sync/plan_file.h"

namespace velk::sync {
namespace {

namespace bj = boost::json;
using json::Value;
using json::detail::equalFoldKey;

// Strings and keys as parse gives them: invalid UTF-8 replaced.
std::string mended(std::string_view text) {
  std::string out(text);
  json::replaceInvalidUTF8(out);
  return out;
}

// Reads a list of rows straight into a page, as RowPage::readJSON reads
// it: null rows are empty rows, anything but an object or null is refused.
// When the rows are not kept it only checks that.
class pageBuilder {
 public:
  void start(bool keep) {
    keep_ = keep;
    page_ = domain::RowPage();
    depth_ = 0;
    slots_.clear();
  }
  bool kept() const { return keep_; }
  domain::RowPage take() { return std::move(page_); }

  // Each returns false on a refusal; `finished` turns true on the list's end.
  bool beginContainer(bool object, bool& finished) {
    finished = false;
    if (depth_ == 0) {
      if (object) return false;  // not a list: left to the plain reader
      depth_ = 1;
      return true;
    }
    if (depth_ == 1) {
      if (!object) return false;
      depth_ = 2;
      member_ = 0;
      if (keep_) row_ = page_.addRow();
      return true;
    }
    ++depth_;
    if (keep_) object ? cell_.beginObject() : cell_.beginArray();
    return true;
  }
  bool endContainer(bool& finished) {
    finished = false;
    --depth_;
    if (depth_ == 0) {
      finished = true;
    } else if (depth_ >= 2 && keep_) {
      cell_.end();
      if (depth_ == 2 && cell_.done()) page_.set(row_, column_, cell_.take());
    }
    return true;
  }
  bool key(std::string_view name) {
    if (depth_ > 2) {
      if (keep_) cell_.key(mended(name));
      return true;
    }
    if (keep_) column_ = columnOf(name);
    ++member_;
    return true;
  }
  // A scalar; kind as RowValue gives it.
  bool scalar(domain::RowValue::Kind kind, std::string_view text, bool boolean) {
    using K = domain::RowValue::Kind;
    if (depth_ == 1) {
      if (kind != K::null) return false;
      if (keep_) page_.addRow();
      return true;
    }
    if (!keep_) return true;
    if (depth_ > 2) {
      switch (kind) {
        case K::null: cell_.value(Value()); break;
        case K::boolean: cell_.value(Value(boolean)); break;
        case K::number: cell_.value(Value::number(std::string(text))); break;
        default: cell_.value(Value(mended(text))); break;
      }
      return true;
    }
    switch (kind) {
      case K::null: page_.setNull(row_, column_); break;
      case K::boolean: page_.setBool(row_, column_, boolean); break;
      case K::number: page_.setNumber(row_, column_, text); break;
      default:
        if (validUTF8(text)) page_.setString(row_, column_, text);
        else page_.setString(row_, column_, mended(text));
        break;
    }
    return true;
  }

 private:
  // Rows mostly repeat their members in one order: the column of the
  // member at each position is remembered until a new column moves them.
  std::size_t columnOf(std::string_view raw) {
    std::string fixed;
    std::string_view name = raw;
    if (!validUTF8(raw)) {
      fixed = mended(raw);
      name = fixed;
    }
    if (member_ < slots_.size() && slots_[member_].first == name) return slots_[member_].second;
    const std::size_t width = page_.width();
    const std::size_t column = page_.ensureColumn(name);
    if (page_.width() != width) slots_.clear();
    if (member_ < slots_.size()) slots_[member_] = {std::string(name), column};
    else if (member_ == slots_.size()) slots_.emplace_back(std::string(name), column);
    return column;
  }

  bool keep_ = true;
  domain::RowPage page_;
  std::size_t depth_ = 0;  // 1 in the list, 2 in a row, more inside a value
  std::size_t row_ = 0;
  std::size_t column_ = 0;
  std::size_t member_ = 0;
  std::vector<std::pair<std::string, std::size_t>> slots_;
  json::TreeBuilder cell_;
};

// The members of a plan table that hold a table with rows.
enum class rowsOf { none, source, target, desired };

rowsOf tableMember(std::string_view key) {
  if (equalFoldKey(key, "source")) return rowsOf::source;
  if (equalFoldKey(key, "target")) return rowsOf::target;
  if (equalFoldKey(key, "desired")) return rowsOf::desired;
  return rowsOf::none;
}

// The token sink: the plan object's members become one tree (the tables
// left out), each element of "tables" is read on its own, and every list
// of rows of a table's source, target or desired table goes to a page.
class planSink {
 public:
  explicit planSink(const std::set<std::string, std::less<>>& names) : names_(names) {}

  bool failed() const { return failed_; }
  Value& header() { return header_; }
  std::vector<planning::PlanTable>& tables() { return tables_; }

  bool beginArray() { return container(false); }
  bool beginObject() { return container(true); }
  bool endArray() { return end(); }
  bool endObject() { return end(); }
  bool key(std::string_view name) {
    if (capturing_) {
      tree_.key(mended(name));
      return true;
    }
    if (inPage_) return page_.key(name) || refuse();
    switch (at_) {
      case level::plan:
        pendingKey_ = mended(name);
        next_ = equalFoldKey(pendingKey_, "tables") ? level::tables : level::member;
        return true;
      case level::table:
      case level::rowTable: pendingKey_ = mended(name); return true;
      default: return refuse();
    }
  }
  bool string(std::string_view text) { return scalar(domain::RowValue::Kind::string, text, false); }
  bool number(std::string_view text) { return scalar(domain::RowValue::Kind::number, text, false); }
  bool boolean(bool b) { return scalar(domain::RowValue::Kind::boolean, {}, b); }
  bool null() { return scalar(domain::RowValue::Kind::null, {}, false); }

 private:
  // Where the sink is, outside captured trees and pages.
  enum class level { start, plan, member, tables, table, rowTable, done };

  struct rowTable {
    rowsOf which = rowsOf::none;
    json::Object members;
    // The last "rows" member, when it was a page (a tree otherwise).
    std::optional<domain::RowPage> page;
    bool rows = false;  // whether the object has a "rows" member at all
  };

  bool refuse() {
    failed_ = true;
    return false;
  }

  bool keep() const { return !nameKnown_ || names_.contains(name_); }

  void startCapture() {
    capturing_ = true;
    captureDepth_ = 0;
  }

  bool container(bool object) {
    if (capturing_) {
      ++captureDepth_;
      object ? tree_.beginObject() : tree_.beginArray();
      return true;
    }
    if (inPage_) {
      bool finished = false;
      return page_.beginContainer(object, finished) || refuse();
    }
    switch (at_) {
      case level::start:
        if (!object) return refuse();
        header_ = Value(json::Object{});
        at_ = level::plan;
        return true;
      case level::plan:
        if (next_ == level::tables && !object) {
          tables_.clear();  // a later "tables" replaces an earlier one, as it does for a list
          at_ = level::tables;
          return true;
        }
        if (next_ == level::tables) return refuse();
        startCapture();
        return container(object);
      case level::tables:
        if (!object) return refuse();
        table_ = json::Object{};
        name_.clear();
        nameKnown_ = false;
        skipped_ = false;
        pages_ = {};
        at_ = level::table;
        return true;
      case level::table:
        if (object && tableMember(pendingKey_) != rowsOf::none) {
          current_ = rowTable{tableMember(pendingKey_), {}, std::nullopt, false};
          tableKey_ = std::move(pendingKey_);
          at_ = level::rowTable;
          return true;
        }
        startCapture();
        return container(object);
      case level::rowTable:
        if (!object && equalFoldKey(pendingKey_, "rows")) {
          page_.start(keep());
          inPage_ = true;
          bool finished = false;
          return page_.beginContainer(false, finished) || refuse();
        }
        startCapture();
        return container(object);
      default: return refuse();
    }
  }

  bool end() {
    if (capturing_) {
      tree_.end();
      if (--captureDepth_ == 0) return captured();
      return true;
    }
    if (inPage_) {
      bool finished = false;
      page_.endContainer(finished);
      if (!finished) return true;
      inPage_ = false;
      if (!page_.kept()) skipped_ = true;
      // A placeholder in the tree: decoded, it leaves an empty page in place for this one.
      current_.members.push_back({std::move(pendingKey_), Value(json::Array{})});
      current_.page = page_.take();
      current_.rows = true;
      return true;
    }
    switch (at_) {
      case level::plan: at_ = level::done; return true;
      case level::tables: at_ = level::plan; return true;
      case level::rowTable: {
        table_.push_back({std::move(tableKey_), Value(std::move(current_.members))});
        // A later object is read into the earlier one: without rows it keeps the earlier rows.
        if (current_.rows) pageFor(current_.which) = std::move(current_.page);
        at_ = level::table;
        return true;
      }
      case level::table: at_ = level::tables; return finishTable();
      default: return refuse();
    }
  }

  bool scalar(domain::RowValue::Kind kind, std::string_view text, bool boolean) {
    if (inPage_) return page_.scalar(kind, text, boolean) || refuse();
    if (!capturing_) {
      if (at_ == level::start || at_ == level::tables || at_ == level::done) return refuse();
      if (at_ == level::plan && next_ == level::tables) {
        // "tables": null clears the list; anything else is refused below.
        if (kind != domain::RowValue::Kind::null) return refuse();
        tables_.clear();
        return true;
      }
      startCapture();
    }
    using K = domain::RowValue::Kind;
    switch (kind) {
      case K::null: tree_.value(Value()); break;
      case K::boolean: tree_.value(Value(boolean)); break;
      case K::number: tree_.value(Value::number(std::string(text))); break;
      default: tree_.value(Value(mended(text))); break;
    }
    if (captureDepth_ == 0) return captured();
    return true;
  }

  // A member's value is complete.
  bool captured() {
    capturing_ = false;
    Value v = tree_.take();
    switch (at_) {
      case level::plan: header_.members().push_back({std::move(pendingKey_), std::move(v)}); return true;
      case level::table:
        if (equalFoldKey(pendingKey_, "name")) {
          nameKnown_ = v.isString();
          if (nameKnown_) name_ = v.asString();
        } else if (tableMember(pendingKey_) == rowsOf::target && v.isNull()) {
          pages_.target.reset();  // a later null clears the target
        }
        table_.push_back({std::move(pendingKey_), std::move(v)});
        return true;
      case level::rowTable:
        if (equalFoldKey(pendingKey_, "rows")) {
          current_.page.reset();
          current_.rows = true;
        }
        current_.members.push_back({std::move(pendingKey_), std::move(v)});
        return true;
      default: return refuse();
    }
  }

  std::optional<domain::RowPage>& pageFor(rowsOf which) {
    if (which == rowsOf::source) return pages_.source;
    if (which == rowsOf::target) return pages_.target;
    return pages_.desired;
  }

  bool finishTable() {
    auto decoded = json::fromValue<planning::PlanTable>(Value(std::move(table_)));
    if (!decoded) return refuse();
    if (!names_.contains(decoded->Name)) return true;
    // A table whose rows were passed over before its name changed to a chosen one.
    if (skipped_) return refuse();
    planning::PlanTable& t = *decoded;
    auto place = [](std::optional<domain::RowPage>& page, std::optional<domain::RowPage>& rows) {
      if (page) rows = std::move(*page);
    };
    place(pages_.source, t.Source.rows);
    if (pages_.target) {
      if (!t.Target) return refuse();
      place(pages_.target, t.Target->rows);
    }
    place(pages_.desired, t.Desired.rows);
    tables_.push_back(std::move(t));
    return true;
  }

  const std::set<std::string, std::less<>>& names_;
  level at_ = level::start;
  level next_ = level::member;
  std::string pendingKey_;
  Value header_;
  std::vector<planning::PlanTable> tables_;

  bool capturing_ = false;
  std::size_t captureDepth_ = 0;
  json::TreeBuilder tree_;
  bool inPage_ = false;
  pageBuilder page_;

  json::Object table_;
  std::string name_;
  bool nameKnown_ = false;
  bool skipped_ = false;
  std::string tableKey_;
  rowTable current_;
  struct {
    std::optional<domain::RowPage> source, target, desired;
  } pages_;
  bool failed_ = false;
};

// The file through the sink in pieces. False on anything the plain reader
// must look at.
bool readInPieces(const std::string& path, planSink& sink) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bj::parse_options po;
  po.max_depth = json::DecodeOptions{}.maxDepth;
  po.allow_invalid_utf8 = true;
  bj::basic_parser<json::streamdetail::Handler<planSink>> parser(po, sink);
  std::string buffer(std::size_t{1} << 20, '\0');
  bool ok = true;
  while (ok) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    const auto size = static_cast<std::size_t>(n);
    // Lone surrogate escapes are mended over the whole text, so a file that
    // may hold one goes the plain way; one cut by a piece's end the tokenizer
    // refuses, which sends it there too.
    if (json::maySurrogateEscape(std::string_view(buffer.data(), size))) {
      ok = false;
      break;
    }
    bj::error_code ec;
    const std::size_t used = parser.write_some(n > 0, buffer.data(), size, ec);
    if (ec || used != size) ok = false;
    if (n == 0) break;
  }
  ::close(fd);
  return ok && !sink.failed() && parser.done();
}

}  // namespace

Result<savedPlan> getPlanTables(std::string_view dataDir, std::string_view owner, std::string_view id,
                                const std::set<std::string, std::less<>>& names) {
  auto plain = [&]() -> Result<savedPlan> {
    auto plan = getPlan(dataDir, owner, id);
    if (!plan) return plan;
    std::erase_if(plan->tables, [&](const planning::PlanTable& t) { return !names.contains(t.Name); });
    return plan;
  };
  if (!validID(id)) return plain();
  planSink sink(names);
  if (!readInPieces(planPath(dataDir, id), sink)) return plain();
  auto plan = json::fromValue<savedPlan>(std::move(sink.header()));
  if (!plan) return plain();
  plan->tables = std::move(sink.tables());
  if (plan->owner != owner) return fail(Error(std::string(messages::planMissing)));
  plan->config.SourceEngine = plan->snapshot.engine;
  plan->config.SourceMode = plan->snapshot.sourceMode;
  plan->config.SourceVersion = plan->snapshot.sourceVersion;
  return plan;
}

}  // namespace velk::sync
