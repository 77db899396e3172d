/*
 * Tests the man-page writer against one small command tree. The tests check the page list and its
 * names, the roff text of a middle command's page and the escaping of a leaf's help text. They
 * also check that a hidden command gets no page and no mention. Each test builds a fresh tree with
 * MakeTree, and kOptions fixes the header's date and source fields so whole lines can be compared.
 */
#include "cli/man.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Builds a root with one persistent flag and a "projects" command with aliases and a text flag.
// "projects" has a "start" child whose long help holds a leading dot, a backslash, a quote and
// tab-indented lines. The root also has a hidden "secret" command.
std::unique_ptr<Command> MakeTree() {
  auto root =
      std::make_unique<Command>(CommandSpec{.use = "tembra", .short_help = "tembra tool", .long_help = "Root."});
  // Shorthand 0 gives no short form, so the page later lists only \fB\-\-no\-color\fR for it.
  root->PersistentFlags().AddBool("no-color", 0, false, "disable color output");
  auto& projects = root->AddCommand(std::make_unique<Command>(CommandSpec{
      .use = "projects",
      .aliases = {"project", "p"},
      .short_help = "List of projects",
      .long_help = "List of projects and manage them",
      .run = [](const Invocation&) { return core::Status(); },
  }));
  projects.Flags().AddText("profile", 'p', "default", "profile to use");
  projects.AddCommand(std::make_unique<Command>(CommandSpec{
      .use = "start [project]",
      .short_help = "Start the project",
      .long_help = ".dot first, then a \\ and 'quote\n\n\tstart -x --all\n\tsecond line\nback to prose",
      .run = [](const Invocation&) { return core::Status(); },
  }));
  root->AddCommand(std::make_unique<Command>(CommandSpec{.use = "secret",
                                                         .short_help = "not listed",
                                                         .run = [](const Invocation&) { return core::Status(); },
                                                         .hidden = true}));
  return root;
}

// Fills the date and source fields of the .TH line that the page test expects verbatim.
const ManPageOptions kOptions{.date = "2026-12-17", .source = "tembra 1.0.0"};

TEST(ManPageTest, EveryVisibleCommandHasAPageNamedByItsPath) {
  const auto root = MakeTree();
  std::vector<std::string> names;
  for (const Command* command : ManPageCommands(*root)) names.push_back(ManPageName(*command));
  // Pages come depth-first from the root, each named by its path joined with "-"; the hidden
  // "secret" is absent.
  EXPECT_THAT(names, ElementsAre("tembra", "tembra-projects", "tembra-projects-start"));
}

TEST(ManPageTest, APageShowsTheHelpTextsAndFlagsOfItsCommand) {
  const auto root = MakeTree();
  // The .TH title upper-cases the path, and every "-" in roff text is written as "\-".
  const std::string page = ManPage(*root->FindChild("projects"), kOptions);
  EXPECT_THAT(page, testing::StartsWith(
                        ".TH \"TEMBRA\\-PROJECTS\" \"1\" \"2026-12-17\" \"tembra 1.0.0\" \"User Commands\"\n"
                        ".SH NAME\ntembra\\-projects \\- List of projects\n"
                        ".SH SYNOPSIS\n\\fBtembra projects [flags]\\fR\n.br\n\\fBtembra projects [command]\\fR\n"
                        ".SH DESCRIPTION\nList of projects and manage them\n"
                        ".SH ALIASES\nprojects, project, p\n"
                        ".SH COMMANDS\n.TP\n\\fBstart\\fR\nStart the project\n"));
  // The page also lists -h/--help, which the tree never added.
  EXPECT_THAT(page, HasSubstr(".SH OPTIONS\n.TP\n\\fB\\-p\\fR, \\fB\\-\\-profile\\fR \\fIstring\\fR\n"
                              "profile to use (default \"default\")\n.TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\n"));
  // "no-color" is a persistent flag of the root, so it appears under the inherited section of a
  // child's page.
  EXPECT_THAT(page, HasSubstr(".SH OPTIONS INHERITED FROM PARENT COMMANDS\n.TP\n\\fB\\-\\-no\\-color\\fR\n"
                              "disable color output\n"));
  // SEE ALSO names the parent first and then each visible child, separated by ",\n".
  EXPECT_THAT(page, testing::EndsWith(".SH SEE ALSO\n\\fBtembra\\fR(1),\n\\fBtembra\\-projects\\-start\\fR(1)\n"));
}

TEST(ManPageTest, TextThatRoffWouldReadAsRequestsOrEscapesIsWrittenAsText) {
  const auto root = MakeTree();
  const std::string page = ManPage(*root->FindChild("projects")->FindChild("start"), kOptions);
  // A leading "." is prefixed with "\&" so roff reads it as text, and "\" becomes "\e". The blank
  // line becomes .PP, and the tab-indented lines become an .RS 4/.nf block with their hyphens
  // escaped.
  EXPECT_THAT(page, HasSubstr(".SH DESCRIPTION\n\\&.dot first, then a \\e and 'quote\n.PP\n"
                              ".RS 4\n.nf\nstart \\-x \\-\\-all\nsecond line\n.fi\n.RE\nback to prose\n"));
  // "start" has neither children nor aliases, so both sections are left out rather than written
  // empty.
  EXPECT_THAT(page, Not(HasSubstr(".SH COMMANDS")));
  EXPECT_THAT(page, Not(HasSubstr(".SH ALIASES")));
}

TEST(ManPageTest, HiddenCommandsAreNeitherPagesNorListed) {
  const auto root = MakeTree();
  const std::string page = ManPage(*root, kOptions);
  EXPECT_THAT(page, Not(HasSubstr("secret")));
  // The root's SEE ALSO holds only "projects", because "secret" is hidden.
  EXPECT_THAT(page, HasSubstr(".SH SEE ALSO\n\\fBtembra\\-projects\\fR(1)\n"));
}

}  // namespace
}  // namespace cli
