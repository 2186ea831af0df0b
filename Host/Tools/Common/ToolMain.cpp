#include "ToolMain.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>
#include <iostream>

#include "EscapeText.h"
#include "Report.h"

namespace Tools {

namespace {

// Option values shown as their names alone: "--compare A B", not "--compare A B x 2".
class ToolFormatter : public CLI::Formatter {
 public:
  std::string make_option_opts(const CLI::Option *Option) const override {
    if (Option->get_type_name().find(' ') != std::string::npos && Option->get_expected_min() > 1) {
      return " " + Option->get_type_name();
    }
    return CLI::Formatter::make_option_opts(Option);
  }
};

// Edits (insertions, deletions, replacements) that turn A into B.
size_t EditDistance(const std::string &A, const std::string &B) {
  std::vector<size_t> Row(B.size() + 1);
  for (size_t J = 0; J <= B.size(); ++J) Row[J] = J;
  for (size_t I = 1; I <= A.size(); ++I) {
    size_t Diagonal = Row[0];
    Row[0] = I;
    for (size_t J = 1; J <= B.size(); ++J) {
      size_t Above = Row[J];
      Row[J] = std::min({Row[J] + 1, Row[J - 1] + 1, Diagonal + (A[I - 1] == B[J - 1] ? 0 : 1)});
      Diagonal = Above;
    }
  }
  return Row[B.size()];
}

// The command-line parser's message in the tools' words: the option meant for one that is
// not known ("--bord": did you mean --board?), and how many values an option takes.
std::string UsageMessage(const CLI::App &App, const CLI::ParseError &Error) {
  std::string Message = Error.what();
  if (dynamic_cast<const CLI::ExtrasError *>(&Error) != nullptr) {
    for (size_t At = Message.find("--"); At != std::string::npos; At = Message.find("--", At + 2)) {
      std::string Given = Message.substr(At, Message.find_first_of(" ,", At) - At);
      std::string Best;
      size_t BestDistance = 3;  // at most two edits away
      for (const CLI::Option *Option : App.get_options()) {
        for (const std::string &Name : Option->get_lnames()) {
          size_t Distance = EditDistance(Given, "--" + Name);
          if (Distance < BestDistance) BestDistance = Distance, Best = "--" + Name;
        }
      }
      if (!Best.empty()) return Message + " (did you mean " + Best + "?)";
    }
  }
  if (dynamic_cast<const CLI::ArgumentMismatch *>(&Error) != nullptr) {
    size_t Colon = Message.find(": At least ");
    if (Colon != std::string::npos) {
      std::string Option = Message.substr(0, Colon);
      for (const CLI::Option *Known : App.get_options()) {
        if (Known->get_name() == Option && Known->get_expected_min() > 1) {
          return Option + " takes " + std::to_string(Known->get_expected_min()) + " values (" + Option + " " +
                 Known->get_type_name() + "), not " + Message.substr(Message.rfind(' ') + 1);
        }
      }
    }
  }
  return Message;
}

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
  App.formatter(std::make_shared<ToolFormatter>());
  ReportWritten = false;
  try {
    try {
      App.parse(Argc, Argv);
    } catch (const CLI::CallForHelp &) {
      std::cout << App.help();
      return ExitSuccess;
    } catch (const CLI::ParseError &Error) {
      WriteErrorLine(Name, UsageMessage(App, Error) + " (see --help)");
      return ExitStatus(Common::ErrorKind::Usage);
    }
    Common::Status Ended = Body();
    if (Ended) return ExitSuccess;
    if (JsonErrors != nullptr && *JsonErrors && !ReportWritten) {
      // A document that cannot be written is the error the run ends with instead.
      if (Common::Status Written = WriteDocument(ErrorDocument(Ended.Error, ExitStatus(Ended.Error.Kind))); !Written) {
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
