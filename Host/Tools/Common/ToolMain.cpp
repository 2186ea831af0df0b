/*
 * Gives the command-line tools one frame: RunTool parses, runs the body and turns exceptions into
 * an error line and an exit status.
 */
#include "ToolMain.h"

#include <exception>
#include <iostream>

#include "EscapeText.h"

namespace Tools {

int RunTool(const char *Name, CLI::App &App, int Argc, char **Argv, const std::function<int()> &Body) {
  // Must precede parsing, since --help is answered from inside it.
  App.footer(App.get_footer() + "\nExit status:\n" + ExitCodeTableText());
  try {
    try {
      App.parse(Argc, Argv);
    } catch (const CLI::CallForHelp &) {
      std::cout << App.help();
      return Common::ExitSuccess;
    } catch (const CLI::ParseError &Error) {
      WriteErrorLine(Name, std::string(Error.what()) + " (see --help)");
      return Common::ExitUsage;
    }
    return Body();
  } catch (const Common::ToolError &Error) {
    WriteErrorLine(Name, Error.Message);
    return Error.Code;
  } catch (const std::exception &Error) {
    WriteErrorLine(Name, std::string("internal error: ") + Error.what());
    return Common::ExitInternal;
  }
}

void WriteErrorLine(const std::string &Name, const std::string &Message) {
  std::cerr << Common::EscapeText(Name) << ": " << Common::EscapeText(Message) << "\n" << std::flush;
}

void WriteReport(const std::string &Text) {
  std::cout << Common::EscapeForOutput(Text, true) << std::flush;
  // Tested after the flush, when buffered output has really been written.
  if (!std::cout) throw Common::ToolError{Common::ExitInternal, "cannot write the report to standard output"};
}

}  // namespace Tools
