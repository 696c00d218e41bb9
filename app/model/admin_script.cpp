/*
 * Builds the one command line an administrator's shell runs to end root-owned services and
 * processes, and reads its exit code back as an outcome; every label and path goes in as a single
 * quoted shell word.
 */
#include "model/admin_script.h"

namespace oq {
namespace {

bool isAsciiAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

bool isPlainLabel(std::string_view label) {
  // The first character must be a letter or digit, so a label can never begin with '-' and be
  // taken by systemctl as an option.
  if (label.empty() || !isAsciiAlnum(label.front())) return false;
  for (char c : label) {
    if (!isAsciiAlnum(c) && c != '.' && c != '_' && c != '-' && c != ':' && c != '@' && c != '\\') return false;
  }
  return true;
}

std::string shellQuoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quote, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::optional<std::string> adminEndScript(const std::vector<AdminEnd>& ends, bool hard, const AdminTools& tools) {
  // st holds the script's status: each failing stop or pid signal sets it to 1, and the final
  // command exits with it; the SIGKILL sent to a unit does not touch it.
  std::vector<std::string> commands = {"st=0"};
  for (const AdminEnd& end : ends) {
    if (!end.label) continue;
    if (!isPlainLabel(*end.label)) return std::nullopt;
    const std::string unit = shellQuoted(*end.label);
    if (hard) commands.push_back(shellQuoted(tools.systemctl) + " kill --signal=SIGKILL " + unit);
    commands.push_back(shellQuoted(tools.systemctl) + " stop " + unit + " || st=1");
  }
  for (const AdminEnd& end : ends) {
    if (end.label) continue;
    // A shell argument ends at a NUL byte, so such a path could not be checked as written.
    if (end.pid <= 1 || end.path.find('\0') != std::string::npos) return std::nullopt;
    const std::string pid = std::to_string(end.pid);
    // For pid 42 at /opt/x, not hard: if [ /proc/42/exe -ef '/opt/x' ]; then '/bin/kill' -TERM 42
    // || st=1; fi.
    commands.push_back("if [ /proc/" + pid + "/exe -ef " + shellQuoted(end.path) + " ]; then " +
                       shellQuoted(tools.kill) + (hard ? " -KILL " : " -TERM ") + pid + " || st=1; fi");
  }
  commands.push_back("exit $st");
  std::string script;
  for (const std::string& command : commands) {
    if (!script.empty()) script += "; ";
    script += command;
  }
  return script;
}

AdminOutcome adminOutcome(int exitCode) {
  if (exitCode == 0) return AdminOutcome::ended;
  if (exitCode == 126) return AdminOutcome::cancelled;
  return AdminOutcome::failed;
}

}  // namespace oq
