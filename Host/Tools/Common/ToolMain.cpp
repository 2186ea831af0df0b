#include "ToolMain.h"

#include <exception>
#include <iostream>

#include "EscapeText.h"
#include "Report.h"

namespace Tools {

namespace {

// Whether the run in progress has written its report: an error after it adds only its
// line, since the report already holds what went wrong.
bool ReportWritten = false;

// Standard output takes Text as it is: the writers below have made it safe.
Common::Status WriteOut(const std::string &Text) {
  ReportWritten = true;
  std::cout << Text << std::flush;
  if (!std::cout) return Common::Error{Common::ErrorKind::Internal, "cannot write the report to standard output"};
  return {};
}

}  // namespace

int RunTool(const char *Name, CLI::App &App, int Argc, char **Argv, const std::function<Common::Status()> &Body,
            const bool *JsonErrors, ErrorDocumentWriter ErrorDocument) {
  if (ErrorDocument == nullptr) ErrorDocument = Reports::JsonErrorReport;
  App.footer(App.get_footer() + "\nExit status:\n" + ExitCodeTableText());
  ReportWritten = false;
  try {
    try {
      App.parse(Argc, Argv);
    } catch (const CLI::CallForHelp &) {
      std::cout << App.help();
      return ExitSuccess;
    } catch (const CLI::ParseError &Error) {
      WriteErrorLine(Name, std::string(Error.what()) + " (see --help)");
      return ExitStatus(Common::ErrorKind::Usage);
    }
    Common::Status Ended = Body();
    if (Ended) return ExitSuccess;
    if (JsonErrors != nullptr && *JsonErrors && !ReportWritten) {
      // A document that cannot be written is the error the run ends with instead.
      if (Common::Status Written = WriteDocument(ErrorDocument(Ended.Error, ExitStatus(Ended.Error.Kind)));
          !Written) {
        Ended = Written;
      }
    }
    if (!Ended.Error.Message.empty()) WriteErrorLine(Name, Ended.Error.Message);
    return ExitStatus(Ended.Error.Kind);
  } catch (const std::exception &Error) {
    WriteErrorLine(Name, std::string("internal error: ") + Error.what());
    return ExitStatus(Common::ErrorKind::Internal);
  }
}

void WriteErrorLine(const std::string &Name, const std::string &Message) {
  std::cerr << Common::EscapeText(Name) << ": " << Common::EscapeText(Message) << "\n" << std::flush;
}

Common::Status WriteReport(const Common::TextLines &Lines) { return WriteOut(Common::RenderLines(Lines)); }

Common::Status WriteDocument(const std::string &Text) { return WriteOut(Common::EscapeForOutput(Text)); }

}  // namespace Tools
