/*
 * Wraps a tool's body in nested exception handlers and sends its output through writers that
 * escape it. The inner handler covers command-line parsing alone; a ToolError or std::exception
 * from the body reaches the outer one. WriteReport throws a ToolError itself, so a failed write
 * inside a body also ends as an error line and an exit status.
 */
#include "ToolMain.h"

#include <exception>
#include <iostream>

#include "EscapeText.h"

namespace Tools {

int RunTool(const char *Name, CLI::App &App, int Argc, char **Argv, const std::function<int()> &Body) {
  App.footer(App.get_footer() + "\nExit status:\n" + ExitCodeTableText());
  try {
    try {
      // CallForHelp derives from ParseError, so it has to be caught first; in the other order
      // --help would end as a usage error.
      App.parse(Argc, Argv);
    } catch (const CLI::CallForHelp &) {
      std::cout << App.help();
      return ExitSuccess;
    } catch (const CLI::ParseError &Error) {
      WriteErrorLine(Name, std::string(Error.what()) + " (see --help)");
      return ExitUsage;
    }
    return Body();
  } catch (const ToolError &Error) {
    WriteErrorLine(Name, Error.Message);
    return Error.Code;
  } catch (const std::exception &Error) {
    WriteErrorLine(Name, std::string("internal error: ") + Error.what());
    return ExitInternal;
  }
}

namespace {

// In place: a report's document is the largest thing a run holds, and a copy would double it.
void Escape(nlohmann::ordered_json &Value) {
  if (Value.is_string()) {
    std::string &Text = Value.get_ref<std::string &>();
    Text = Common::EscapeForOutput(Text, false);
    return;
  }
  if (Value.is_array()) {
    for (nlohmann::ordered_json &Item : Value) Escape(Item);
    return;
  }
  if (!Value.is_object()) return;
  bool KeysSafe = true;
  for (auto Item = Value.begin(); Item != Value.end(); ++Item) {
    Escape(Item.value());
    KeysSafe = KeysSafe && Common::EscapeForOutput(Item.key(), false) == Item.key();
  }
  if (KeysSafe) return;
  // A key cannot be changed through the iterator, so the object is rebuilt, with its values moved
  // across in their old order.
  nlohmann::ordered_json Renamed = nlohmann::ordered_json::object();
  for (auto Item = Value.begin(); Item != Value.end(); ++Item) {
    Renamed[Common::EscapeForOutput(Item.key(), false)] = std::move(Item.value());
  }
  Value = std::move(Renamed);
}

}  // namespace

std::string JsonDocument(nlohmann::ordered_json &&Document) {
  Escape(Document);
  return Document.dump(2) + "\n";
}

void WriteErrorLine(const std::string &Name, const std::string &Message) {
  std::cerr << Common::EscapeText(Name) << ": " << Common::EscapeText(Message) << "\n" << std::flush;
}

void WriteReport(const std::string &Text) {
  std::cout << Common::EscapeForOutput(Text, true) << std::flush;
  // The flush above comes first, so that a failure of the buffered write already shows in the
  // stream's state.
  if (!std::cout) throw ToolError{ExitInternal, "cannot write the report to standard output"};
}

}  // namespace Tools
