// JSON documents. The key is the document written again without white
// space, members sorted by name with the last of equal names kept, numbers
// exactly as entered: two documents a jsonb column stores alike key alike.
//
// The key is written in one pass over the tokens, straight into the key
// buffer. An object's members are rearranged only when the object closes
// with its names out of order (or repeated); most documents are written in
// order already and are never moved.
#include "types/value_json.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/json_stream.h"
#include "base/unicode.h"
#include "types/value.h"
#include "types/value_internal.h"

namespace velk::types {

using domain::Engine;

namespace valuecodec {
namespace {

// Working memory of the normaliser, kept per thread so that a document
// costs no allocation once the buffers have grown to the usual sizes.
struct normaliserBuffers {
  struct member {
    std::size_t nameOffset, nameSize;  // in `names`
    std::size_t start, end;            // in the output
  };
  struct frame {
    bool object = false;
    bool ordered = true;
    std::size_t count = 0;
    std::size_t start = 0;        // output position after the bracket
    std::size_t firstMember = 0;  // in `members`
    std::size_t nameMark = 0;     // size of `names` when the object opened
  };
  std::vector<frame> frames;
  std::vector<member> members;
  std::vector<std::size_t> order;
  std::string names;
  std::string moved;
  std::string mended;

  void clear() {
    frames.clear();
    members.clear();
    names.clear();
  }
};

normaliserBuffers& buffers() {
  thread_local normaliserBuffers b;
  return b;
}

class normaliser {
 public:
  // `validText`: the document is valid UTF-8, so every decoded text is.
  normaliser(std::string& out, normaliserBuffers& b, bool validText) : out_(out), b_(b), valid_(validText) {}

  bool beginArray() { return open(false, '['); }
  bool beginObject() { return open(true, '{'); }
  bool endArray() {
    b_.frames.pop_back();
    out_.push_back(']');
    return true;
  }
  bool endObject() {
    normaliserBuffers::frame& top = b_.frames.back();
    if (top.count > 0) b_.members.back().end = out_.size();
    if (!top.ordered) reorder(top);
    b_.members.resize(top.firstMember);
    b_.names.resize(top.nameMark);
    b_.frames.pop_back();
    out_.push_back('}');
    return true;
  }
  bool key(std::string_view name) {
    name = mend(name);
    normaliserBuffers::frame& top = b_.frames.back();
    if (top.count > 0) {
      normaliserBuffers::member& previous = b_.members.back();
      previous.end = out_.size();
      if (!(std::string_view(b_.names).substr(previous.nameOffset, previous.nameSize) < name)) top.ordered = false;
      out_.push_back(',');
    }
    ++top.count;
    b_.members.push_back({b_.names.size(), name.size(), out_.size(), 0});
    b_.names.append(name);
    json::appendString(out_, name);
    out_.push_back(':');
    return true;
  }
  bool string(std::string_view text) {
    beforeValue();
    json::appendString(out_, mend(text));
    return true;
  }
  bool number(std::string_view text) {
    beforeValue();
    json::appendRawNumber(out_, text);
    return true;
  }
  bool boolean(bool value) {
    beforeValue();
    json::appendBool(out_, value);
    return true;
  }
  bool null() {
    beforeValue();
    json::appendNull(out_);
    return true;
  }

 private:
  // Array items are separated here; object members at their names.
  void beforeValue() {
    if (b_.frames.empty()) return;
    normaliserBuffers::frame& top = b_.frames.back();
    if (!top.object && top.count++ > 0) out_.push_back(',');
  }
  bool open(bool object, char bracket) {
    beforeValue();
    out_.push_back(bracket);
    normaliserBuffers::frame f;
    f.object = object;
    f.start = out_.size();
    f.firstMember = b_.members.size();
    f.nameMark = b_.names.size();
    b_.frames.push_back(f);
    return true;
  }
  // Invalid UTF-8 reads as U+FFFD, one per byte, as the JSON reader has it.
  std::string_view mend(std::string_view text) {
    if (valid_ || validUTF8(text)) return text;
    b_.mended.assign(text);
    json::replaceInvalidUTF8(b_.mended);
    return b_.mended;
  }
  // Members in name order, of equal names the last; written again from a
  // copy of the object's body.
  void reorder(const normaliserBuffers::frame& top) {
    const std::size_t first = top.firstMember, count = b_.members.size() - first;
    auto name = [&](std::size_t i) {
      const normaliserBuffers::member& m = b_.members[i];
      return std::string_view(b_.names).substr(m.nameOffset, m.nameSize);
    };
    b_.order.resize(count);
    for (std::size_t i = 0; i < count; ++i) b_.order[i] = first + i;
    auto before = [&](std::size_t a, std::size_t b) { return name(a) < name(b); };
    if (count <= 16) {
      // Insertion sort: stable, and no buffer to allocate for the few
      // members most objects have.
      for (std::size_t i = 1; i < count; ++i) {
        const std::size_t moving = b_.order[i];
        std::size_t j = i;
        for (; j > 0 && before(moving, b_.order[j - 1]); --j) b_.order[j] = b_.order[j - 1];
        b_.order[j] = moving;
      }
    } else {
      std::stable_sort(b_.order.begin(), b_.order.end(), before);
    }
    b_.moved.assign(out_, top.start, std::string::npos);
    out_.resize(top.start);
    bool any = false;
    for (std::size_t k = 0; k < count; ++k) {
      if (k + 1 < count && name(b_.order[k + 1]) == name(b_.order[k])) continue;
      const normaliserBuffers::member& m = b_.members[b_.order[k]];
      if (any) out_.push_back(',');
      any = true;
      out_.append(b_.moved, m.start - top.start, m.end - m.start);
    }
  }

  std::string& out_;
  normaliserBuffers& b_;
  bool valid_;
};

// Repeated member names, object by object: each object's names are kept
// until it closes; an object whose names came in increasing order repeats
// none, any other is looked through with a hash set. Linear in the text.
class memberChecker {
 public:
  bool beginArray() { return true; }
  bool endArray() { return true; }
  bool beginObject() {
    frames_.push_back({spans_.size(), names_.size(), true});
    return true;
  }
  bool endObject() {
    const frame top = frames_.back();
    frames_.pop_back();
    if (!top.ordered && !repeated_) {
      seen_.clear();
      for (std::size_t i = top.firstSpan; i < spans_.size() && !repeated_; ++i)
        repeated_ = !seen_.insert(name(i)).second;
    }
    spans_.resize(top.firstSpan);
    names_.resize(top.nameMark);
    return true;
  }
  bool key(std::string_view text) {
    frame& top = frames_.back();
    if (spans_.size() > top.firstSpan && !(name(spans_.size() - 1) < text)) top.ordered = false;
    spans_.push_back({names_.size(), text.size()});
    names_.append(text);
    return true;
  }
  bool string(std::string_view) { return true; }
  bool number(std::string_view) { return true; }
  bool boolean(bool) { return true; }
  bool null() { return true; }

  bool repeated() const { return repeated_; }

 private:
  struct frame {
    std::size_t firstSpan, nameMark;
    bool ordered;
  };
  struct span {
    std::size_t offset, size;
  };
  std::string_view name(std::size_t i) const {
    return std::string_view(names_).substr(spans_[i].offset, spans_[i].size);
  }

  std::vector<frame> frames_;
  std::vector<span> spans_;
  std::string names_;
  std::unordered_set<std::string_view> seen_;
  bool repeated_ = false;
};

}  // namespace

void jsonInto(std::string_view text, const fieldType& field, bool validText, convertedValue& out) {
  out.ok = false;
  // These types keep the text as entered, so the text is the value.
  const bool exactText = (field.engine == Engine::openGauss && field.parts.name == "JSON") ||
                         (field.engine == Engine::kingbaseES && field.parts.name == "PG_CATALOG.JSON");
  if (exactText) {
    json::CheckingSink checker;
    if (!json::scan(text, checker)) return;
    out.key.assign("jtext:").append(text);
  } else {
    normaliserBuffers& b = buffers();
    b.clear();
    out.key.reserve(text.size() + 2);  // the usual size: white space goes, escapes come
    out.key.assign("j:");
    normaliser writer(out.key, b, validText);
    if (!json::scan(text, writer)) return;
  }
  textArgument(out.argument).assign(text);
  out.ok = true;
}

}  // namespace valuecodec

using namespace valuecodec;

bool duplicateJSONMember(std::string_view text) {
  memberChecker checker;
  return json::scan(text, checker) && checker.repeated();
}

convertedValue jsonValue(std::string_view text, const fieldType& field) {
  convertedValue result;
  jsonInto(text, field, false, result);
  return result;
}

}  // namespace velk::types
