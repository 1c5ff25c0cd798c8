// Every text the tool can show is explained where its users look it up: the
// README's message table, README.txt for Windows users and the manual page.
// The texts are read from app/messages.h itself, so a new message cannot be
// left out of the documents unnoticed.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/case_name.h"
#include "tests/tool_runner.h"
#include "tools/map_builder.h"

namespace {

std::string ReadSource(const std::string& relative_path) {
  return map_builder::ReadText(std::string(QUORVEX_SOURCE_DIR) + "/" + relative_path);
}

// The u"..." literals of app/messages.h, in order.
std::vector<std::string> MessageTexts() {
  const std::string header = ReadSource("app/messages.h");
  const std::regex literal("u\"([^\"]*)\"");
  std::vector<std::string> texts;
  for (auto it = std::sregex_iterator(header.begin(), header.end(), literal);
       it != std::sregex_iterator(); ++it) {
    texts.push_back((*it)[1].str());
  }
  return texts;
}

bool HasLine(const std::string& text, const std::string& line) {
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l == line) return true;
  }
  return false;
}

// Where a document explains a message, and how it spells it there.
struct DocumentCase {
  const char* name;
  const char* path;
  std::string (*entry)(const std::string& text);
  // A document for the Linux tool alone: the usage line of Quorvex.exe, a
  // message the Linux tool never shows, is not in it.
  bool linux_only = false;
};

const DocumentCase kDocumentCases[] = {
    // A row of the table: "| TEXT | what happened |".
    {"ReadmeTable", "README.md", [](const std::string& t) { return "| " + t + " |"; }},
    // A line of its own, the explanation indented below it.
    {"WindowsReadme", "packaging/README-windows.txt", [](const std::string& t) { return t; }},
    // An item of DIAGNOSTICS; a text that starts like a macro name is escaped.
    {"ManualPage", "docs/quorvex.1.in",
     [](const std::string& t) { return t.rfind("No ", 0) == 0 ? ".It \\&" + t : ".It " + t; },
     true},
};

void PrintTo(const DocumentCase& c, std::ostream* out) {
  *out << c.name;
}

class DocumentTest : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(DocumentTest, ExplainsEveryMessage) {
  const DocumentCase& c = GetParam();
  const std::vector<std::string> texts = MessageTexts();
  ASSERT_GE(texts.size(), 13u) << "app/messages.h was not read";
  const std::string document = ReadSource(c.path);
  ASSERT_FALSE(document.empty()) << c.path;
  for (const std::string& text : texts) {
    if (c.linux_only && text.find("Quorvex.exe") != std::string::npos) {
      EXPECT_EQ(document.find("Quorvex.exe"), std::string::npos)
          << c.path << " is for Linux, and names the Windows build's usage line";
      continue;
    }
    const std::string entry = c.entry(text);
    const bool found = c.path == std::string("README.md")
                           ? document.find(entry) != std::string::npos
                           : HasLine(document, entry);
    EXPECT_TRUE(found) << c.path << " does not explain \"" << text << "\" (looked for: " << entry
                       << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Messages, DocumentTest, ::testing::ValuesIn(kDocumentCases), CaseName());

// Every long option in `text` ("--name"; "--" alone is none).
std::set<std::string> LongOptions(const std::string& text, const std::regex& option) {
  std::set<std::string> options;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
       it != std::sregex_iterator(); ++it) {
    options.insert((*it)[1].str());
  }
  return options;
}

// The Debian package's description says what the tool's --help says: the
// same long options, and the same exit statuses.
TEST(PackageDescription, MatchesTheHelp) {
  const std::string control = ReadSource("debian/control");
  const std::size_t start = control.find("\nDescription:");
  ASSERT_NE(start, std::string::npos);
  // Its lines joined, as a reader sees it.
  std::string description = std::regex_replace(control.substr(start), std::regex("\\n "), " ");
  const RunResult help = RunTool({"--help"});
  ASSERT_EQ(help.exit_code, 0);
  // In the help, the options are the ones its table lists.
  EXPECT_EQ(LongOptions(description, std::regex("--([a-z][a-z-]*)")),
            LongOptions(help.out, std::regex("\\n {2,}(?:-[a-zA-Z], )?--([a-z][a-z-]*)")));

  // The codes listed under "Exit status:" in the help, and those the
  // description's sentence on the exit status names.
  std::set<std::string> help_codes;
  const std::regex code_line("\n  ([0-9])  ");
  const std::string help_statuses = help.out.substr(help.out.find("Exit status:"));
  for (auto it = std::sregex_iterator(help_statuses.begin(), help_statuses.end(), code_line);
       it != std::sregex_iterator(); ++it) {
    help_codes.insert((*it)[1].str());
  }
  const std::size_t sentence = description.find("exit status");
  ASSERT_NE(sentence, std::string::npos) << "the description says nothing of the exit status";
  const std::string said = description.substr(sentence, description.find('.', sentence) - sentence);
  std::set<std::string> description_codes;
  const std::regex code("\\b([0-9])\\b");
  for (auto it = std::sregex_iterator(said.begin(), said.end(), code); it != std::sregex_iterator();
       ++it) {
    description_codes.insert((*it)[1].str());
  }
  EXPECT_FALSE(help_codes.empty());
  EXPECT_EQ(description_codes, help_codes) << said;
}

// --help fits a terminal of 80 columns, and ends by saying where bugs are
// reported: the project's contact as its Debian package names it, which the
// manual page names too.
TEST(HelpText, FitsEightyColumnsAndNamesWhereBugsGo) {
  if (!LinuxCommandLine()) GTEST_SKIP() << "the Linux command line";
  const RunResult help = RunTool({"--help"});
  ASSERT_EQ(help.exit_code, 0);
  std::istringstream in(help.out);
  std::string report;
  for (std::string line; std::getline(in, line);) {
    EXPECT_LE(line.size(), 80u) << line;
    if (line.rfind("Report bugs to ", 0) == 0) report = line;
  }
  std::smatch contact;
  const std::string copyright = ReadSource("debian/copyright");
  ASSERT_TRUE(
      std::regex_search(copyright, contact, std::regex("\nUpstream-Contact: [^<]*<([^>]+)>")));
  EXPECT_NE(report.find("<" + contact[1].str() + ">"), std::string::npos) << report;
  EXPECT_TRUE(HasLine(ReadSource("docs/quorvex.1.in"), ".Aq Mt " + contact[1].str() + " ."));
}

}  // namespace
