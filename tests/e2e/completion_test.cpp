// Shell completion for real: bash, zsh and fish load the script that
// `tembra completion <shell>` prints and ask it for candidates, which it gets
// from the built binary.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

// Drives each shell's completion end to end against the built binary. A shared fixture builds a
// temporary home holding a work directory, then starts bash, zsh or fish with an environment whose
// PATH begins with the binary's directory, so the script that `tembra completion <shell>` prints
// calls back into that binary. Bash cases set the COMP_* variables by hand and call the completion
// function directly. Zsh cases type the line into an interactive zsh on a pseudo-terminal and
// scrape the marked matches. Fish cases use `complete -C`. Each case pairs a command line with the
// candidates expected in any order.
const std::vector<std::string> kRootCommands = {"info",    "up",      "down", "login",     "search",
                                                "inspect", "compose", "run",  "projects",  "session",
                                                "logout",  "update",  "help", "completion"};

// Single-quoted for the shells.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    // Inside single quotes nothing is special, not even a backslash, so a quote closes the string,
    // adds an escaped quote and reopens it; for example it's becomes 'it'\''s'.
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Drops empty lines. With an empty COMPREPLY, printf still prints one bare newline, and that case
// must give an empty vector rather than one empty candidate.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// A home directory and a working directory holding the directories alpha
// and beta and the file gamma.
class ShellCompletionTest : public ::testing::Test {
 protected:
  // The members are initialised before this body runs, so work_ already names a path inside the
  // fresh home. gamma is a plain file, so directory-only completions must leave it out while file
  // completions include it.
  ShellCompletionTest() {
    mkdir(work_.c_str(), 0755);
    mkdir((work_ + "/alpha").c_str(), 0755);
    mkdir((work_ + "/beta").c_str(), 0755);
    test::WriteFile(work_ + "/gamma", "");
  }

  // PATH puts the directory of the built binary first, so `tembra` in the scripts resolves to it.
  // HOME and the XDG directories point into the temporary home, so no user configuration leaks
  // into the shells.
  test::RunResult Shell(const std::string& shell, const std::vector<std::string>& args) const {
    const std::string binary = test::TembraBinary();
    // Cuts at the last slash; a path without a slash makes rfind return npos, and substr then
    // keeps the whole string.
    const std::string bin_dir = binary.substr(0, binary.rfind('/'));
    test::ProgramOptions options;
    options.env = {{"HOME", home_.path()},
                   {"PATH", bin_dir + ":/usr/bin:/bin"},
                   {"TERM", "xterm"},
                   {"XDG_CONFIG_HOME", home_ / "config"},
                   {"XDG_DATA_HOME", home_ / "data"}};
    return test::Run(shell, args, options);
  }

  test::TempDir home_;
  // Declared after home_ and initialised from it, so the two declarations must keep this order.
  const std::string work_ = home_ / "work";
};

struct BashCase {
  std::vector<std::string> words;  // as bash splits the line, the last one being completed
  // The raw command line, which becomes COMP_LINE and also serves as the test's printed name.
  std::string line;
  std::vector<std::string> candidates;
};

// Lets gtest name each parameter by its command line instead of dumping its bytes.
void PrintTo(const BashCase& c, std::ostream* os) { *os << c.line; }

class BashCompletionTest : public ShellCompletionTest,
                           public ::testing::WithParamInterface<std::tuple<bool, BashCase>> {
 protected:
  // Runs the completion function the way bash does on TAB.
  std::vector<std::string> Complete(bool with_bash_completion, const BashCase& c) const {
    std::string words;
    // Each word is quoted and followed by a space, so it becomes one array element, including the
    // empty word being completed; for example {"tembra", ""} gives ('tembra' '' ).
    for (const auto& word : c.words) words += ShellQuote(word) + " ";
    // Distinct exit codes tell setup failures apart from an empty result: 2 means the cd failed, 3
    // means sourcing the script failed, and 4 means the script did not register __tembra_complete
    // for tembra.
    std::string script = "cd " + ShellQuote(work_) + " || exit 2\n";
    // The Bool parameter runs every case with and without the bash-completion package, so the
    // results must match whether or not its helpers are defined.
    if (with_bash_completion) script += "source /usr/share/bash-completion/bash_completion\n";
    // COMP_CWORD points at the last word and COMP_POINT at the end of the line, matching a TAB
    // pressed after typing the whole line.
    script +=
        "source <(tembra completion bash) || exit 3\n"
        "complete -p tembra | grep -q -- '-F __tembra_complete' || exit 4\n"
        "COMP_WORDS=(" +
        words +
        ")\n"
        "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
        "COMP_LINE=" +
        ShellQuote(c.line) +
        "\n"
        "COMP_POINT=${#COMP_LINE}\n"
        "COMPREPLY=()\n"
        "__tembra_complete\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    // --norc and --noprofile keep startup files from adding completions or changing options.
    const auto result = Shell("/bin/bash", {"--norc", "--noprofile", "-c", script});
    // Uses EXPECT rather than ASSERT so the lines are still returned, and the candidate check also
    // shows what came back.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return Lines(result.out);
  }
};

TEST_P(BashCompletionTest, OffersCandidates) {
  const auto& [with_bash_completion, c] = GetParam();
  EXPECT_THAT(Complete(with_bash_completion, c), UnorderedElementsAreArray(c.candidates));
}

// Combine crosses each case with true and false, so every line runs twice. The case with a lone
// "=" word mirrors bash, which splits --volume=a into three words because = is a word break, while
// COMP_LINE keeps the line whole. The --secret case expects no candidates at all.
INSTANTIATE_TEST_SUITE_P(
    Lines, BashCompletionTest,
    ::testing::Combine(
        ::testing::Bool(),
        ::testing::Values(
            BashCase{{"tembra", ""}, "tembra ", kRootCommands}, BashCase{{"tembra", "pro"}, "tembra pro", {"projects"}},
            BashCase{{"tembra", "p", ""}, "tembra p ", {"start", "stop", "terminate"}},
            BashCase{{"tembra", "completion", ""}, "tembra completion ", {"bash", "zsh", "fish", "powershell"}},
            BashCase{{"tembra", "run", "--no"}, "tembra run --no", {"--no-start", "--no-color"}},
            BashCase{{"tembra", "login", "-e", "x", "--"},
                     "tembra login -e x --",
                     {"--namespace", "--password", "--help", "--no-color"}},
            BashCase{{"tembra", "up", "--volume", ""}, "tembra up --volume ", {"alpha", "beta"}},
            BashCase{{"tembra", "up", "-v", "b"}, "tembra up -v b", {"beta"}},
            BashCase{{"tembra", "up", "--volume", "=", "a"}, "tembra up --volume=a", {"alpha"}},
            BashCase{{"tembra", "up", "--secret", ""}, "tembra up --secret ", {}})));

// zsh completes only inside its line editor: an interactive zsh runs on a
// pseudo-terminal (zpty), the line is typed with a TAB, and every match the
// completion system adds is printed between markers.
constexpr char kZshDriver[] = R"ZSH(
zmodload zsh/zpty || exit 2
zpty z zsh -f -i
zpty -w z 'PS1= PROMPT= RPROMPT= PROMPT_EOL_MARK='
zpty -w z "cd ${(q)1} || exit 2"
zpty -w z 'autoload -Uz compinit && compinit -u -D'
zpty -w z 'source <(tembra completion zsh)'
zpty -w z 'setopt extendedglob'
zpty -w z 'compadd() { if (( ${@[(I)-[OAD]*]} )); then builtin compadd "$@"; return; fi; local -a __hits; builtin compadd -O __hits "$@"; print -rn -- ${(j::)${(@)__hits/(#b)(*)/<m>$match[1]</m>}}; builtin compadd "$@"; }'
zpty -w z '__done() { print -n "<do""ne>"; exit; }; comppostfuncs=(__done)'
zpty -w z 'print -n "<rea""dy>"'
zpty -r z out '*<ready>*' || exit 3
zpty -w -n z "$2"$'\t'
zpty -r z out '*<done>*' || exit 4
print -r -- "$out"
)ZSH";

// A typed line and the matches expected after TAB, in any order; shared by the zsh and fish
// suites.
struct LineCase {
  std::string line;
  std::vector<std::string> candidates;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.line; }

class ZshCompletionTest : public ShellCompletionTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ZshCompletionTest, OffersCandidates) {
  // The driver goes into a file and takes the work directory and the line as $1 and $2.
  const std::string driver = home_ / "driver.zsh";
  test::WriteFile(driver, kZshDriver);
  const auto result = Shell("/usr/bin/zsh", {"-f", driver, work_, GetParam().line});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::vector<std::string> matches;
  // Only text between the <m> markers counts, so the prompt and the echoed line in the pty output
  // are ignored.
  const std::regex match("<m>([^<]*)</m>");
  for (std::sregex_iterator it(result.out.begin(), result.out.end(), match), end; it != end; ++it) {
    matches.push_back((*it)[1].str());
  }
  EXPECT_THAT(matches, UnorderedElementsAreArray(GetParam().candidates));
}

// `tembra run ` also offers the plain file gamma, whereas --volume offers directories only.
INSTANTIATE_TEST_SUITE_P(Lines, ZshCompletionTest,
                         ::testing::Values(LineCase{"tembra ", kRootCommands}, LineCase{"tembra pro", {"projects"}},
                                           LineCase{"tembra p ", {"start", "stop", "terminate"}},
                                           LineCase{"tembra run --no", {"--no-start", "--no-color"}},
                                           LineCase{"tembra up --volume ", {"alpha", "beta"}},
                                           LineCase{"tembra up --volume=a", {"alpha"}},
                                           LineCase{"tembra up -v b", {"beta"}},
                                           LineCase{"tembra run ", {"alpha", "beta", "gamma"}}));

class FishCompletionTest : public ShellCompletionTest, public ::testing::WithParamInterface<LineCase> {};

// `complete -C` prints, one per line, the candidates fish would offer on TAB, each optionally
// followed by a tab and a description.
TEST_P(FishCompletionTest, OffersCandidates) {
  const std::string script = "cd " + ShellQuote(work_) +
                             "; or exit 2\n"
                             "tembra completion fish | source\n"
                             "complete -C" +
                             ShellQuote(GetParam().line) + "\n";
  const auto result = Shell("/usr/bin/fish", {"--no-config", "-c", script});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::vector<std::string> names;
  // Keeps only the text before the tab, dropping the description.
  for (const std::string& line : Lines(result.out)) names.push_back(line.substr(0, line.find('\t')));
  EXPECT_THAT(names, UnorderedElementsAreArray(GetParam().candidates));
}

// Fish adds a trailing slash to directories and, for --volume=a, returns the whole token including
// the option. `tembra up ` expects nothing, so no file names are offered there.
INSTANTIATE_TEST_SUITE_P(Lines, FishCompletionTest,
                         ::testing::Values(LineCase{"tembra ", kRootCommands}, LineCase{"tembra pro", {"projects"}},
                                           LineCase{"tembra p ", {"start", "stop", "terminate"}},
                                           LineCase{"tembra run --no", {"--no-start", "--no-color"}},
                                           LineCase{"tembra up --volume ", {"alpha/", "beta/"}},
                                           LineCase{"tembra up --volume=a", {"--volume=alpha/"}},
                                           LineCase{"tembra up ", {}},
                                           LineCase{"tembra run ", {"alpha/", "beta/", "gamma"}}));

// Compares the exact output, tab and description included, for the single command that starts with
// inf.
TEST_F(ShellCompletionTest, FishShowsDescriptions) {
  const auto result =
      Shell("/usr/bin/fish", {"--no-config", "-c", "tembra completion fish | source; complete -C'tembra inf'"});
  EXPECT_EQ(result.out, "info\tView tembra CLI information\n");
}

}  // namespace
