#include "ToolMain.h"

#include <exception>
#include <iostream>

#include "EscapeText.h"

namespace Tools {

int RunTool(const char *Name, CLI::App &App, int Argc, char **Argv, const std::function<int()> &Body) {
  App.footer(App.get_footer() + "\nExit status:\n" + ExitCodeTableText());
  try {
    try {
      App.parse(Argc, Argv);
    } catch (const CLI::CallForHelp &) {
      std::cout << App.help();
      return ExitSuccess;
    } catch (const CLI::ParseError &Error) {
      std::cerr << Name << ": " << Common::EscapeText(Error.what()) << " (see --help)\n";
      return ExitUsage;
    }
    return Body();
  } catch (const ToolError &Error) {
    std::cerr << Name << ": " << Common::EscapeText(Error.Message) << "\n";
    return Error.Code;
  } catch (const std::exception &Error) {
    std::cerr << Name << ": internal error: " << Common::EscapeText(Error.what()) << "\n";
    return ExitInternal;
  }
}

void WriteReport(const std::string &Text) {
  std::cout << Text << std::flush;
  if (!std::cout) throw ToolError{ExitInternal, "cannot write the report to standard output"};
}

}  // namespace Tools
