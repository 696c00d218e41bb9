/*
 * Declares command-line options, each bound to a variable the caller owns, and parses argv into
 * those variables with getopt_long, keeping the remaining words as operands. The add methods only
 * record options. parse appends -h and -V to them, builds getopt's short string and long table
 * from that one list, and stops at the first fault. It then prints a usage error, prints the help
 * or the version, or lets the caller go on. usage and help build their texts from the program
 * name, synopses and summary given to the constructor.
 */
#include "cli/command_line.h"

#include <getopt.h>

#include <charconv>
#include <cstdio>

#ifndef OQ_VERSION
#error "OQ_VERSION must name the version"
#endif

namespace oq::cli {

namespace {

constexpr int kLongOnly = 256;  // getopt_long's code of option i without a short name: 256 + i

void print(std::FILE* stream, const std::string& text) { std::fwrite(text.data(), 1, text.size(), stream); }

}  // namespace

CommandLine::CommandLine(std::string program, std::vector<std::string> synopses, std::string summary)
    : program_(std::move(program)), synopses_(std::move(synopses)), summary_(std::move(summary)) {}

void CommandLine::add(Option option) { options_.push_back(std::move(option)); }

// Works on a copy, so the registered options never change. help passes null pointers, since it
// only reads the names and texts.
std::vector<CommandLine::Option> CommandLine::withHelpAndVersion(bool* help, bool* version) const {
  std::vector<Option> all = options_;
  all.push_back({'h', "help", "", "show this help and exit", Kind::flag, help});
  all.push_back({'V', "version", "", "show the version and exit", Kind::flag, version});
  return all;
}

void CommandLine::addFlag(char shortName, std::string longName, std::string help, bool* value) {
  add({shortName, std::move(longName), "", std::move(help), Kind::flag, value});
}

void CommandLine::addText(char shortName, std::string longName, std::string valueName, std::string help,
                          std::string* value) {
  add({shortName, std::move(longName), std::move(valueName), std::move(help), Kind::text, value});
}

void CommandLine::addNumber(char shortName, std::string longName, std::string valueName, std::string help,
                            int64_t min, int64_t max, int64_t* value) {
  add({shortName, std::move(longName), std::move(valueName), std::move(help), Kind::number, value, min, max});
}

// The option as it was written: its long name after "--", else its short one.
std::string CommandLine::nameOf(const Option& option, bool written) const {
  return written || option.shortName == 0 ? "--" + option.longName : std::string("-") + option.shortName;
}

// Stores the option's value; the fault when it is not one.
std::optional<std::string> CommandLine::take(const Option& option, bool longForm, const char* text) {
  switch (option.kind) {
    case Kind::flag:
      *static_cast<bool*>(option.value) = true;
      return std::nullopt;
    case Kind::text:
      *static_cast<std::string*>(option.value) = text;
      return std::nullopt;
    // The number must fill the whole word and lie within [min, max]. With min 1 and max 10, '12x'
    // stops early and '0' is out of range, so both give the fault and leave the variable
    // unchanged.
    case Kind::number: {
      const std::string_view word(text);
      int64_t number = 0;
      const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), number);
      if (error == std::errc() && end == word.data() + word.size() && number >= option.min && number <= option.max) {
        *static_cast<int64_t*>(option.value) = number;
        return std::nullopt;
      }
      return "option '" + nameOf(option, longForm) + "' takes a whole number from " + std::to_string(option.min) + " to " +
             std::to_string(option.max) + ", not '" + std::string(word) + "'";
    }
  }
  return std::nullopt;
}

// Returns nullopt when the program should go on with the operands, or else the exit status to end
// with: 0 after help or version, kUsageError after a fault. A fault outranks help, and help
// outranks version.
std::optional<int> CommandLine::parse(int argc, char** argv) {
  bool wantsHelp = false;
  bool wantsVersion = false;
  const std::vector<Option> all = withHelpAndVersion(&wantsHelp, &wantsVersion);

  // ":" first: a missing value is told apart from an unknown option, and getopt prints nothing.
  std::string shortOptions = ":";
  std::vector<option> longOptions;
  for (size_t i = 0; i < all.size(); ++i) {
    const Option& o = all[i];
    // For example, an option at index 3 with no short name gets code 259, which optionOf maps back
    // to all[3].
    const int code = o.shortName != 0 ? o.shortName : kLongOnly + static_cast<int>(i);
    const int hasValue = o.kind == Kind::flag ? no_argument : required_argument;
    // required_argument is nonzero, so a short option that takes a value gets its trailing ':'.
    if (o.shortName != 0) shortOptions += std::string(1, o.shortName) + (hasValue ? ":" : "");
    if (!o.longName.empty()) longOptions.push_back({o.longName.c_str(), hasValue, nullptr, code});
  }
  // getopt_long needs an entry of nulls and zeros to end the table.
  longOptions.push_back({nullptr, 0, nullptr, 0});
  const auto optionOf = [&](int code) -> const Option* {
    if (code >= kLongOnly) return &all[static_cast<size_t>(code - kLongOnly)];
    for (const Option& o : all) {
      if (o.shortName != 0 && o.shortName == code) return &o;
    }
    return nullptr;
  };

  ::opterr = 0;
  ::optind = 0;  // glibc: start afresh, also when called before
  // Cleared so that a second parse does not keep the first one's operands.
  operands_.clear();
  std::optional<std::string> fault;
  while (!fault) {
    int longIndex = -1;
    const int code = ::getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), &longIndex);
    if (code == -1) break;
    // After a fault nothing was taken as a value: the word last read is the option itself.
    const std::string word = ::optind > 0 && ::optind <= argc ? argv[::optind - 1] : "";
    const bool longForm = longIndex >= 0 || word.rfind("--", 0) == 0;
    // The branches below treat an optopt of 0 as an unknown long option and any other value as a
    // short or known option.
    const Option* known = optionOf(::optopt);
    if (code == ':') {
      fault = "option '" + (known ? nameOf(*known, longForm) : word) + "' needs a value";
    } else if (code == '?') {
      // For example, '--help=yes' given to a flag.
      if (known && longForm) fault = "option '" + nameOf(*known, true) + "' takes no value";
      else if (::optopt != 0) fault = std::string("unknown option '-") + static_cast<char>(::optopt) + "'";
      else fault = "unknown option '" + word.substr(0, word.find('=')) + "'";
    } else {
      // longIndex tells whether the number came through its long name, which decides how the fault
      // names it.
      fault = take(*optionOf(code), longIndex >= 0, ::optarg);
    }
  }
  if (fault) return usageError(*fault);
  if (wantsHelp) {
    print(stdout, help());
    return 0;
  }
  if (wantsVersion) {
    print(stdout, version());
    return 0;
  }
  // optind now points past the options, and glibc's getopt_long has moved the operands after them.
  for (int i = ::optind; i < argc; ++i) operands_.emplace_back(argv[i]);
  return std::nullopt;
}

int CommandLine::usageError(const std::string& message) const {
  print(stderr, program_ + ": " + message + "\n" + usage() + "Try '" + program_ + " --help' for more.\n");
  return kUsageError;
}

std::string CommandLine::usage() const {
  std::string text;
  for (size_t i = 0; i < synopses_.size(); ++i) {
    text += (i == 0 ? "usage: " : "       ") + program_ + (synopses_[i].empty() ? "" : " " + synopses_[i]) + "\n";
  }
  return text;
}

std::string CommandLine::help() const {
  std::string text = usage();
  if (!summary_.empty()) text += "\n" + summary_ + "\n";
  text += "\nOptions:\n";
  constexpr size_t column = 26;
  for (const Option& o : withHelpAndVersion(nullptr, nullptr)) {
    std::string label = "  ";
    if (o.shortName != 0) label += std::string("-") + o.shortName + (o.longName.empty() ? "" : ", ");
    if (!o.longName.empty()) label += "--" + o.longName;
    if (!o.valueName.empty()) label += " " + o.valueName;
    if (!o.help.empty()) {
      // With column 26, '  -o, --output FILE' (19 characters) gets 7 spaces of padding. A label of
      // 25 or more characters leaves no two-space gap, so its help starts on the next line at
      // column 26.
      label += label.size() + 2 > column ? "\n" + std::string(column, ' ') : std::string(column - label.size(), ' ');
    }
    text += label + o.help + "\n";
  }
  return text;
}

// OQ_VERSION is a string literal joined to the text at compile time, and the #error above stops
// the build without it.
std::string CommandLine::version() const { return program_ + " (Ostrel Quillan) " OQ_VERSION "\n"; }

}  // namespace oq::cli
