/*
 * Turns command-line arguments into values written straight to variables the caller registered.
 * addText and addSwitch come first: they set the defaults and fill the table in which parse looks
 * names up. parse calls parseOne until the options end, sharing one index with it, and keeps the
 * remaining arguments for rest(). A bad option goes through refuse, which prints the message with
 * the usage text and hands the same message back as an error.
 */
#include "host/option_set.h"

#include <iostream>
#include <optional>

#include "host/messages.h"

namespace velk::host {

namespace {

std::optional<bool> parseSwitchValue(std::string_view v) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") return false;
  return std::nullopt;
}

}  // namespace

OptionSet::OptionSet(std::string name, std::ostream* output)
    : name_(std::move(name)), output_(output != nullptr ? output : &std::cerr) {}

void OptionSet::addText(std::string name, std::string* target, std::string defaultValue, std::string usage) {
  *target = defaultValue;
  // The default is copied to the target before it is moved into the table; the other way round the
  // target would get a moved-from string.
  options_[std::move(name)] = Option{false, target, nullptr, std::move(defaultValue), std::move(usage)};
}

void OptionSet::addSwitch(std::string name, bool* target, bool defaultValue, std::string usage) {
  *target = defaultValue;
  // An off switch stores an empty default, which usage() takes as nothing to show.
  options_[std::move(name)] = Option{true, nullptr, target, defaultValue ? "true" : "", std::move(usage)};
}

std::string OptionSet::usage() const {
  std::string out = messages::optionsOf(name_);
  for (const auto& [name, opt] : options_) {
    out += "  -" + name;
    if (!opt.isSwitch) out += messages::textArgument;
    out += "\n        " + opt.usage;
    if (!opt.defaultValue.empty()) {
      out += opt.isSwitch ? std::string(messages::defaultOn) : messages::defaultIs(opt.defaultValue);
    }
    out += "\n";
  }
  return out;
}

Status OptionSet::refuse(std::string message) {
  *output_ << message << "\n" << usage();
  output_->flush();
  return fail(errBadOption, std::move(message));
}

Status OptionSet::parse(std::span<const std::string> args) {
  rest_.clear();
  std::size_t i = 0;
  bool done = false;
  while (i < args.size()) {
    if (auto st = parseOne(args, i, done); !st) return st;
    if (done) break;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

Status OptionSet::parseOne(std::span<const std::string> args, std::size_t& i, bool& done) {
  std::string_view arg = args[i];
  if (arg.size() < 2 || arg[0] != '-') {
    done = true;  // "-" alone and plain words end the options
    return {};
  }
  std::size_t dashes = 1;
  if (arg[1] == '-') {
    dashes = 2;
    if (arg.size() == 2) {  // "--" ends the options and is consumed
      ++i;
      done = true;
      return {};
    }
  }
  std::string_view body = arg.substr(dashes);
  if (body.empty() || body[0] == '-' || body[0] == '=') return refuse(messages::optionMalformed(arg));
  // Moves past the option before its name is looked up, so a text option without "=" finds its
  // value at args[i].
  ++i;

  std::string_view name = body;
  std::optional<std::string_view> value;
  // Only the first "=" splits: "-data-dir=/a=b" gives the value "/a=b", and "-data-dir=" gives an
  // empty value, not a missing one.
  if (auto eq = body.find('='); eq != std::string_view::npos) {
    name = body.substr(0, eq);
    value = body.substr(eq + 1);
  }

  auto it = options_.find(name);
  if (it == options_.end()) {
    if (name == "h" || name == "help") {
      *output_ << usage();
      output_->flush();
      return fail(errHelpRequested, std::string(messages::helpShown));
    }
    return refuse(messages::optionUndefined(name));
  }
  Option& opt = it->second;
  if (opt.isSwitch) {
    // A switch does not take the next argument: in "-no-browser false" it becomes true and "false"
    // ends the options.
    if (!value) {
      *opt.flag = true;
      return {};
    }
    auto parsed = parseSwitchValue(*value);
    if (!parsed) return refuse(messages::switchValueInvalid(name, *value));
    *opt.flag = *parsed;
    return {};
  }
  if (!value) {
    if (i >= args.size()) return refuse(messages::optionArgumentMissing(name));
    // Taken as it stands, even when it begins with a dash.
    value = args[i];
    ++i;
  }
  *opt.text = std::string(*value);
  return {};
}

}  // namespace velk::host
