// `manual`: the real tree's pages read by man and groff, golden pages of a small tree, the page
// texts' escapes and option forms, the date from SOURCE_DATE_EPOCH in local time, and the file
// replaced only when every page was made.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/strings.hpp"
#include "cli/command/manual/manual.hpp"
#include "cli/command/team/team.hpp"
#include "platform/process/process.hpp"
#include "support/command_run.hpp"
#include "support/fake_client.hpp"
#include "support/tempdir.hpp"

namespace keyvera::cli::command::manual {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Tuesday 5 March 2024, 14:07:09 UTC.
const base::TimePoint kMarch = std::chrono::sys_seconds{std::chrono::seconds{1709647629}};

// Sets one environment variable for the lifetime of the object, or removes it when the value is
// nullopt, and restores the earlier state at the end. The name is kept as a bare pointer, so it
// must outlive the object; the tests pass literals.
class Env {
 public:
  Env(const char* name, std::optional<std::string> value) : name_(name) {
    // The value is copied before `set` changes the variable, since the storage behind getenv's
    // pointer may be overwritten.
    if (const char* old = std::getenv(name)) {
      saved_ = old;
    }
    set(value);
  }
  ~Env() { set(saved_); }

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_, value->c_str(), 1);
    } else {
      unsetenv(name_);
    }
    // Needed when the variable is TZ, so that local time follows the new zone at once; for other
    // names it changes nothing.
    tzset();
  }
  const char* name_;
  std::optional<std::string> saved_;
};

// getline drops the newline, so a final newline adds no empty line, while empty lines inside the
// text are kept. Empty text gives an empty list.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    out.push_back(line);
  }
  return out;
}

// Directory iteration has no fixed order, so compare the result whole only when at most one name
// is expected. Hidden files are included.
std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// Runs the built program as a separate process with `cwd` as its working directory, so the default
// man-pages/ lands in the test's temporary directory. HOME points there too, and the zone is fixed
// at UTC.
platform::process::Result run(const std::string& cwd, const std::vector<std::string>& args,
                              const std::vector<std::string>& env = {}) {
  platform::process::Options options;
  options.directory = cwd;
  options.environment = {"HOME=" + cwd, "PATH=/usr/bin:/bin", "TZ=UTC",
                         "QV_HOST=https://127.0.0.1:9/"};
  options.environment->insert(options.environment->end(), env.begin(), env.end());
  std::vector<std::string> words = {"manual"};
  words.insert(words.end(), args.begin(), args.end());
  return platform::process::Run(SIGIL_PATH, words, options);
}

// The whole tree as sigil has it: one page per command, each read by man with its NAME section,
// and groff finds nothing to warn about.
TEST(ManualProcess, TheRealTreeReadsInManAndGroff) {
  testsupport::TempDir dir;
  const auto result = run(dir.str(), {}, {"SOURCE_DATE_EPOCH=1709647629"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const auto out = lines(result.out);
  // An ASSERT, because the next lines index the first five elements.
  ASSERT_GE(out.size(), 5u);
  EXPECT_EQ(out[0], "Directory man-pages/ does not exist, creating...");
  EXPECT_EQ(out[1], "Generating Keyvera man pages in man-pages/ ...");
  EXPECT_EQ(out[2], "Printing Keyvera man pages:");
  EXPECT_EQ(out[3], "");
  EXPECT_EQ(out[4], "Title: SIGIL    Date: Mar 2024     Source:Keyvera      Manual:Keyvera Manual");
  EXPECT_EQ(out.back(), "Generated man pages successfully.");

  // All pages go into this one file, one after another, which is why pages are counted by their
  // headings and not by files.
  const std::string file = (dir.path() / "man-pages/manpages").string();
  const std::string roff = testsupport::readFile(file);
  std::size_t pages = 0;
  for (const std::string& line : lines(roff)) {
    pages += line.starts_with(".TH ") ? 1 : 0;
  }
  std::size_t plainPages = 0;
  for (const std::string& line : out) {
    plainPages += line == "# NAME" ? 1 : 0;
  }
  // Roff pages are counted by their .TH line and plain pages by their NAME heading; equal counts
  // mean that both outputs hold the same number of commands. The lower limit on the next line
  // keeps 0 == 0 from passing.
  EXPECT_EQ(pages, plainPages);
  EXPECT_GE(pages, 10u);
  // Pages below the root carry only a title and a date after .TH, while the root's line, checked
  // further down, has all five fields. Hyphens in titles are written as \-.
  for (const char* page : {"SIGIL\\-LOGS\\-LS", "SIGIL\\-HEALTHCHECK", "SIGIL\\-MANUAL",
                           "SIGIL\\-COMPLETION\\-BASH", "SIGIL\\-TEAM\\-LS"}) {
    EXPECT_THAT(roff, HasSubstr(".TH \"" + std::string(page) + "\" \"Mar 2024\"\n"));
  }
  EXPECT_THAT(roff, Not(HasSubstr("SIGIL\\-HELP")));
  EXPECT_THAT(roff, StartsWith(".nh\n.TH \"SIGIL\" \"1\" \"Mar 2024\" \"Keyvera\" \"Keyvera "
                               "Manual\"\n"));

  platform::process::Options plain;
  // MANWIDTH must stay the second element, because the narrow run below replaces it by index.
  plain.environment = {"PATH=/usr/bin:/bin", "MANWIDTH=100", "HOME=" + dir.str()};
  const auto man = platform::process::Run("/usr/bin/man", {"-l", file}, plain);
  ASSERT_EQ(man.exitStatus, 0) << man.err;
  // man reports formatting trouble on the error stream, so an exit status of 0 alone would not
  // show it.
  EXPECT_EQ(man.err, "");
  std::size_t names = 0;
  // A formatted section heading stands at the left margin, so a whole-line match counts headings
  // and not the word inside a text.
  for (const std::string& line : lines(man.out)) {
    names += line == "NAME" ? 1 : 0;
  }
  EXPECT_EQ(names, pages);
  EXPECT_THAT(man.out, HasSubstr("sigil-logs-ls - List logs"));
  EXPECT_THAT(man.out, HasSubstr("--page=1"));

  // -ww turns on all of groff's warnings and -z suppresses the formatted output, which leaves the
  // error stream as the result.
  const auto groff = platform::process::Run("/usr/bin/groff", {"-man", "-ww", "-z", file}, plain);
  EXPECT_EQ(groff.exitStatus, 0);
  EXPECT_EQ(groff.err, "");
  // Long lists of choices and fields wrap on a narrow terminal too.
  (*plain.environment)[1] = "MANWIDTH=60";
  const auto narrow = platform::process::Run("/usr/bin/man", {"-l", file}, plain);
  EXPECT_EQ(narrow.exitStatus, 0);
  EXPECT_EQ(narrow.err, "");
}

// The steps build on each other: the first run makes the directory and file, the failed run must
// leave them alone, and the next run must replace them. Their order cannot be changed freely.
TEST(ManualProcess, DirectoryAndFileLifecycle) {
  testsupport::TempDir dir;
  const std::string pages = (dir.path() / "man-pages/manpages").string();
  ASSERT_EQ(run(dir.str(), {}, {"SOURCE_DATE_EPOCH=0"}).exitStatus, 0);
  const std::string first = testsupport::readFile(pages);
  EXPECT_THAT(first, HasSubstr("\"Jan 1970\""));

  // A bad epoch: progress lines, then the error; the earlier file is untouched and no temporary
  // remains beside it.
  const auto bad = run(dir.str(), {"ignored", "words"}, {"SOURCE_DATE_EPOCH=abc"});
  // The extra words on the command line are not refused, since the error reported is the one about
  // the epoch. The first output line is "Generating" because the directory exists from the run
  // before.
  EXPECT_EQ(bad.exitStatus, 1);
  EXPECT_EQ(bad.err,
            "invalid SOURCE_DATE_EPOCH: strconv.ParseInt: parsing \"abc\": invalid syntax\n");
  EXPECT_EQ(bad.out,
            "Generating Keyvera man pages in man-pages/ ...\nPrinting Keyvera man pages:\n\n");
  EXPECT_EQ(testsupport::readFile(pages), first);
  // Comparing the full listing, hidden names included, is what shows that no temporary file was
  // left.
  EXPECT_EQ(entries(dir.path() / "man-pages"), std::vector<std::string>{"manpages"});

  // A second run replaces the contents.
  const auto again = run(dir.str(), {}, {"SOURCE_DATE_EPOCH=1709647629"});
  ASSERT_EQ(again.exitStatus, 0) << again.err;
  const std::string second = testsupport::readFile(pages);
  EXPECT_THAT(second, HasSubstr("\"Mar 2024\""));
  // The old date must be gone, which tells replacing the file from appending to it.
  EXPECT_THAT(second, Not(HasSubstr("1970")));

  // The rows depend on their order: the first creates a/b/c, so the second finds it and prints no
  // "does not exist" line. The second also shows that a trailing slash is not doubled.
  struct Row {
    std::vector<std::string> args;
    std::string firstLine;  // empty: the run fails before printing anything
    std::string file;
  } rows[] = {
      {{"--dir", "a/b/c"}, "Directory a/b/c/ does not exist, creating...", "a/b/c/manpages"},
      {{"--dir=a/b/c/"}, "Generating Keyvera man pages in a/b/c/ ...", "a/b/c/manpages"},
      {{"--dir", dir.str() + "/abs"},
       "Directory " + dir.str() + "/abs/ does not exist, creating...",
       "abs/manpages"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.firstLine);
    const auto made = run(dir.str(), row.args, {"SOURCE_DATE_EPOCH=0"});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    EXPECT_EQ(lines(made.out).front(), row.firstLine);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / row.file));
  }

  // A new directory, since `dir` already holds files from the runs above and could not show that a
  // refused run creates nothing.
  testsupport::TempDir empty;
  const auto refused = run(empty.str(), {"--dir", ""});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.err, "the directory to write the man pages must not be empty\n");
  EXPECT_EQ(refused.out, "");
  for (const std::string& name : entries(empty.path())) {
    EXPECT_TRUE(name.starts_with(".")) << name;  // the set-up's log and cache only
  }

  // A directory that cannot be made fails the run after its line; a file in the way of the
  // directory fails at the file.
  const auto unmade = run(dir.str(), {"--dir", "/proc/keyvera/man"});
  EXPECT_EQ(unmade.exitStatus, 1);
  EXPECT_EQ(unmade.out, "Directory /proc/keyvera/man/ does not exist, creating...\n");
  EXPECT_THAT(unmade.err, StartsWith("mkdir /proc/keyvera: "));
  // Here the path runs through the regular file manpages. The "does not exist" line is absent, so
  // this case is not treated as a missing directory, and the failure comes later.
  const auto blocked = run(dir.str(), {"--dir", "man-pages/manpages/sub"});
  EXPECT_EQ(blocked.exitStatus, 1);
  EXPECT_THAT(blocked.out, StartsWith("Generating Keyvera man pages in man-pages/manpages/sub/"));
  EXPECT_THAT(blocked.err, HasSubstr("Not a directory"));
  EXPECT_EQ(testsupport::readFile(pages), second);
}

// A small tree built here: the golden pages of `team ls` and its group, roff and plain.
TEST(GenManTree, GoldenPagesOfTeam) {
  const Env zone("TZ", "UTC");
  // With the variable removed, the date comes from the injected clock, kMarch.
  const Env epoch("SOURCE_DATE_EPOCH", std::nullopt);
  testsupport::StreamContext io;
  cmdline::Command root("sigil");
  root.Short = "Keyvera command line client.";
  root.DisableFlagsInUseLine = true;
  root.DisableAutoGenTag = true;
  root.AddCommand(team::NewTeamCommand(io.ctx));
  for (cmdline::Command* c : root.Commands()) {
    c->DisableFlagsInUseLine = true;
    for (cmdline::Command* cc : c->Commands()) {
      cc->DisableFlagsInUseLine = true;
    }
  }
  testsupport::TempDir dir;
  std::ostringstream out;
  // The directory is passed with its trailing slash. The plain pages go to `out` and the roff
  // pages to the file manpages inside that directory.
  GenManTree(root, {.Section = "1", .Source = "Keyvera", .Manual = "Keyvera Manual"},
             dir.str() + "/", true, out, [] { return kMarch; });
  EXPECT_EQ(out.str(), testsupport::golden(TESTDATA_DIR, "team.txt"));
  EXPECT_EQ(testsupport::readFile(dir.str() + "/manpages"),
            testsupport::golden(TESTDATA_DIR, "team.roff"));
}

// A small tree for the page texts: the root and one verb with options of each kind.
struct TestTree {
  // The flags below are bound to the addresses of these members, so a tree must not be copied or
  // moved once built. They are declared before `root` and so outlive it on destruction.
  bool force = false;
  bool secret = false;
  // Holds both a quote and a backslash, the two characters that need escaping when the default is
  // printed in quotes: --name="say \"hi\"\\".
  std::string name = "say \"hi\"\\";
  std::string region = "eu";
  std::int64_t size = 100;
  cmdline::Command root{"tool"};

  TestTree() {
    root.Short = "A tool";
    // Set on the root alone, so its page has no HISTORY section while the pages of the verbs do.
    root.DisableAutoGenTag = true;
    // A persistent flag of the root, so the page of deploy lists it under the options inherited
    // from parent commands.
    root.PersistentFlags().StringVar(&region, "region", "eu", "Region");
    auto deploy = std::make_unique<cmdline::Command>("deploy");
    deploy->Short = "Don't <panic> & use C++ \"now\"";
    deploy->Example = "tool deploy --force";
    deploy->Run = [](cmdline::Command&, const std::vector<std::string>&) {};
    deploy->Flags().BoolVarP(&force, "force", "f", false, "Force it");
    deploy->Flags().StringVar(&name, "name", name, "Name to use");
    deploy->Flags().Int64VarP(&size, "size", "s", 100, "Page size");
    deploy->Flags().BoolVar(&secret, "secret", false, "Not shown");
    deploy->Flags().Lookup("secret")->Hidden = true;
    auto plus = std::make_unique<cmdline::Command>("z+z");
    plus->Short = "plus";
    // Copied from `deploy` while that pointer still owns its command; after the AddCommand call
    // below it is null.
    plus->Run = deploy->Run;
    auto hidden = std::make_unique<cmdline::Command>("hidden");
    hidden->Hidden = true;
    hidden->Run = deploy->Run;
    root.AddCommand(std::move(deploy), std::move(plus), std::move(hidden));
    for (cmdline::Command* c : root.Commands()) {
      c->DisableFlagsInUseLine = true;
    }
    root.DisableFlagsInUseLine = true;
  }

  // The plain pages and the roff file.
  std::pair<std::string, std::string> generate() {
    // The directory lives only for this call, so the file is read into a string before the return
    // ends it.
    testsupport::TempDir dir;
    std::ostringstream out;
    GenManTree(root, {}, dir.str() + "/", true, out, [] { return kMarch; });
    return {out.str(), testsupport::readFile(dir.str() + "/manpages")};
  }
};

TEST(GenManTree, EscapesAndOptionForms) {
  const Env zone("TZ", "UTC");
  const Env epoch("SOURCE_DATE_EPOCH", std::nullopt);
  TestTree tree;
  const auto [plain, roff] = tree.generate();
  // Plain pages carry HTML character references, for example &#39; for an apostrophe and &#43; for
  // a plus. Padding is counted on the raw name: z+z is followed by nine spaces to reach column 12,
  // although it is written with seven characters.
  EXPECT_THAT(plain, HasSubstr("# AVAILABLE COMMANDS:\n"
                               "deploy      Don&#39;t &lt;panic&gt; &amp; use C&#43;&#43; "
                               "&#34;now&#34;\n"
                               "help        Help about any command\n"
                               "z&#43;z         plus\n\n"));
  // Options are sorted by long name, and help is among them though the tree never defines it.
  // String defaults are quoted, numbers are bare, and switches show [=false].
  EXPECT_THAT(plain, HasSubstr("# OPTIONS\n"
                               "-f, --force[=false]\n\tForce it\n\n"
                               "-h, --help[=false]\n\thelp for deploy\n\n"
                               "--name=\"say \\\"hi\\\"\\\\\"\n\tName to use\n\n"
                               "-s, --size=100\n\tPage size\n\n\n"
                               "# OPTIONS INHERITED FROM PARENT COMMANDS\n"
                               "--region=\"eu\"\n\tRegion\n\n\n"
                               "# EXAMPLE\n```\ntool deploy --force\n```\n"
                               "# HISTORY\n5-Mar-2024 Auto generated by sigil\n"));
  EXPECT_THAT(plain, Not(HasSubstr("secret")));
  EXPECT_THAT(plain, Not(HasSubstr("TOOL\\-HIDDEN")));
  EXPECT_THAT(plain, Not(HasSubstr("TOOL\\-HELP")));
  // The root's page first, with its five-field head and no history; then the others.
  EXPECT_THAT(plain, StartsWith("Title: TOOL    Date: Mar 2024     Source:      Manual:\n\n"));
  // After the root, the pages come in reverse alphabetical order: z+z before deploy.
  EXPECT_LT(plain.find("Title: TOOL    "), plain.find("Title: TOOL\\-Z+Z    Date: Mar 2024\n"));
  EXPECT_LT(plain.find("Title: TOOL\\-Z+Z"), plain.find("Title: TOOL\\-DEPLOY"));
  // The first dashed line closes the root's page. It must come before any HISTORY section, because
  // the first of those belongs to the page of z+z.
  EXPECT_LT(plain.find("-------------------------------------------------\n\nTitle: TOOL\\-Z"),
            plain.find("# HISTORY"));

  EXPECT_THAT(roff, HasSubstr(".TH \"TOOL\\-DEPLOY\" \"Mar 2024\"\n"));
  // \- prints a real minus sign, and \: marks a place where groff may break the line without
  // adding a hyphen.
  EXPECT_THAT(roff, HasSubstr("\\f[B]\\-f\\f[],\\: \\f[B]\\-\\-force\\f[][=false]"));
  // The renderer turns the references back into characters.
  EXPECT_THAT(roff, HasSubstr("\n.PP\ndeploy      Don't <panic> & use C++ \"now\"\n.PP\n"));
}

// The epoch wins over the injected clock and is read in the local zone. Zero is 16:00 on 31
// December 1969 in Los Angeles, and 14:07 UTC on 5 March is already 04:07 on the 6th in
// Kiritimati. One leading sign is accepted, and the day in the history line is not padded.
TEST(GenManTree, SourceDateEpochInLocalTime) {
  struct Row {
    const char* zone;
    const char* epoch;
    std::string date;
    std::string history;
  } rows[] = {
      {"UTC", "0", "Jan 1970", "1-Jan-1970"},
      {"America/Los_Angeles", "0", "Dec 1969", "31-Dec-1969"},
      {"Pacific/Kiritimati", "1709647629", "Mar 2024", "6-Mar-2024"},
      {"UTC", "+86400", "Jan 1970", "2-Jan-1970"},
      {"UTC", "-86400", "Dec 1969", "31-Dec-1969"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.zone) + " " + row.epoch);
    const Env zone("TZ", row.zone);
    const Env epoch("SOURCE_DATE_EPOCH", row.epoch);
    TestTree tree;
    const auto [plain, roff] = tree.generate();
    EXPECT_THAT(plain, StartsWith("Title: TOOL    Date: " + row.date + " "));
    EXPECT_THAT(plain, HasSubstr("\n" + row.history + " Auto generated by sigil\n"));
    EXPECT_THAT(roff, HasSubstr(".TH \"TOOL\\-DEPLOY\" \"" + row.date + "\"\n"));
  }
  // A variable that is set but empty is an error, unlike one that is unset. The last value has
  // twenty digits and does not fit in 64 bits.
  for (const char* bad : {"abc", "", "1.5", "++1", "+-1", "99999999999999999999"}) {
    SCOPED_TRACE(bad);
    const Env epoch("SOURCE_DATE_EPOCH", bad);
    TestTree tree;
    testsupport::TempDir dir;
    std::ostringstream out;
    try {
      GenManTree(tree.root, {}, dir.str() + "/", true, out, [] { return kMarch; });
      // Without this line a call that throws nothing would pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_THAT(e.what(), StartsWith("invalid SOURCE_DATE_EPOCH: strconv.ParseInt: parsing \"" +
                                       std::string(bad) + "\": "));
    }
    // The epoch is checked before any page is printed or any file made. The progress lines seen in
    // the process test therefore come from the caller of GenManTree.
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(entries(dir.path()).empty());
  }
}

}  // namespace
}  // namespace keyvera::cli::command::manual
