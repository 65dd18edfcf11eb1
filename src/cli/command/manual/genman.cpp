/*
 * Turns a command tree into man pages. GenManTree settles the date, walk goes through the tree and
 * has makePages build each page twice, as markdown and as plain text, and toRoff converts the
 * markdown with libcmark for the file. The order matters: the date is checked and all pages are
 * built before the output file is opened, the plain copies are printed once every page has been
 * rendered, and the file is committed last.
 */
#include <cmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/library.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "cli/command/manual/manual.hpp"
#include "templates/template.hpp"

namespace keyvera::cli::command::manual {

namespace {

constexpr std::string_view kGenerator = "sigil";

// The instant the pages are dated with: SOURCE_DATE_EPOCH (seconds since the epoch) when set.
base::TimePoint pageDate(const GenManHeader& header, const base::Clock& now) {
  // A date in the header wins over the environment, and the clock is asked last.
  if (header.Date) {
    return *header.Date;
  }
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch == nullptr) {
    return now();
  }
  const std::string_view text = epoch;
  std::string_view digits = text;
  // from_chars accepts a minus but no plus, so one plus is removed here: `+1700000000` reads as
  // 1700000000.
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
  }
  long long seconds = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  // A variable that is set but empty, or a number with other text after it such as `12x`, is not
  // whole and ends in the syntax error.
  const bool whole = !digits.empty() && end == digits.data() + digits.size();
  if (ec == std::errc::result_out_of_range && whole) {
    throw base::Error(
        base::sprintf("invalid SOURCE_DATE_EPOCH: strconv.ParseInt: parsing %q: "
                      "value out of range",
                      text));
  }
  // Without this check `+-5` would pass as -5 once its plus is gone.
  const bool twoSigns = text.starts_with("+-") || text.starts_with("++");
  if (ec != std::errc() || !whole || twoSigns) {
    throw base::Error(base::sprintf(
        "invalid SOURCE_DATE_EPOCH: strconv.ParseInt: parsing %q: invalid syntax", text));
  }
  return base::TimePoint(std::chrono::seconds(seconds));
}

// Counts bytes, and returns a text that is already wide enough uncut.
std::string padRight(std::string text, std::size_t width) {
  if (text.size() < width) {
    text.append(width - text.size(), ' ');
  }
  return text;
}

// One option entry; `markdown` picks the bold heads of the roff page.
std::string optionEntry(const cmdline::Flag& flag, bool markdown) {
  std::string out;
  if (!flag.Shorthand.empty()) {
    out = markdown ? base::sprintf("**-%s**, **--%s**", flag.Shorthand, flag.Name)
                   : base::sprintf("-%s, --%s", flag.Shorthand, flag.Name);
  } else {
    out = base::sprintf("--%s", flag.Name);
  }
  const bool optional = !flag.NoOptDefVal.empty();
  if (optional) {
    out += "[";
  }
  // String defaults are quoted and others are not: `--dir="man-pages/"` but `--page=1`. The
  // brackets mark a value that may be left out, because the flag has a NoOptDefVal to fall back
  // on.
  out += flag.Type() == "string" ? base::sprintf("=%q", flag.DefValue) : "=" + flag.DefValue;
  if (optional) {
    out += "]";
  }
  // CommonMark takes the tabbed line as a continuation of the paragraph, not as a code block, and
  // the blank line ends the entry.
  out += "\n\t" + flag.Usage + "\n\n";
  return out;
}

std::string optionSection(std::string_view heading, const cmdline::FlagSet& flags, bool markdown) {
  // An empty result keeps a bare heading off pages that have no such flags.
  if (!flags.HasAvailableFlags()) {
    return {};
  }
  std::string out = std::string(heading) + "\n";
  for (const cmdline::Flag* flag : flags.Sorted()) {
    if (!flag->Hidden) {
      out += optionEntry(*flag, markdown);
    }
  }
  return out + "\n";
}

// One page in two forms: markdown goes through toRoff into the file, plain is printed as it is.
struct Pages {
  std::string markdown;
  std::string plain;
};

Pages makePages(cmdline::Command& cmd, const GenManHeader& header, base::TimePoint date,
                int depth) {
  // These calls change the command itself. They come before its flags and subcommands are read, so
  // that the help entries can be listed.
  cmd.InitDefaultHelpCmd();
  cmd.InitDefaultHelpFlag();

  const std::string path = cmd.CommandPath();
  const std::string dashed = base::replaceAll(path, " ", "-");
  Pages p;
  // The markdown has to begin with `% `, the mark by which toRoff finds the title line; `%%`
  // prints a single percent sign.
  if (depth == 0) {
    p.markdown = base::sprintf("%% \"%s\" \"%s\" \"%s\" \"%s\" \"%s\"\n# NAME\n", header.Title,
                               header.Section, header.date, header.Source, header.Manual);
    p.plain = base::sprintf("Title: %s    Date: %s     Source:%s      Manual:%s\n\n# NAME\n",
                            base::replaceAll(header.Title, "\\-", "-"), header.date, header.Source,
                            header.Manual);
  } else {
    p.markdown = base::sprintf("%% \"%s\" \"%s\"\n# NAME\n", header.Title, header.date);
    p.plain = base::sprintf("Title: %s    Date: %s\n\n# NAME\n", header.Title, header.date);
  }
  const std::string name = base::sprintf("%s \\- %s\n\n", dashed, cmd.Short);
  const std::string description =
      "# DESCRIPTION\n" + (cmd.Long.empty() ? cmd.Short : cmd.Long) + "\n";
  p.markdown += name + "# SYNOPSIS\n" + base::sprintf("**%s**\n\n", cmd.UseLine()) + description;
  p.plain += name + "# SYNOPSIS\n" + base::sprintf("%s\n\n", cmd.UseLine()) + description;

  // Names and short texts are HTML-escaped, as the page's command list always was.
  if (cmd.HasAvailableSubCommands()) {
    // Names are padded to a column of at least 11 bytes, widened to the longest listed name.
    // `help` is let in by name even if it does not count as available.
    std::size_t width = 11;
    for (const cmdline::Command* child : cmd.Commands()) {
      if (child->IsAvailableCommand() || child->Name() == "help") {
        width = std::max(width, child->Name().size());
      }
    }
    p.markdown += "# AVAILABLE COMMANDS:";
    p.plain += "# AVAILABLE COMMANDS:";
    for (const cmdline::Command* child : cmd.Commands()) {
      if (child->IsAvailableCommand() || child->Name() == "help") {
        const std::string entry = "\n" + templates::HtmlEscape(padRight(child->Name(), width)) +
                                  " " + templates::HtmlEscape(child->Short);
        // The extra newline leaves a blank line between entries, which makes each a paragraph of
        // its own in CommonMark; without it they would run together. The plain copy needs only the
        // line breaks.
        p.markdown += entry + "\n";
        p.plain += entry;
      }
    }
  }
  p.markdown += "\n\n";
  p.plain += "\n\n";

  for (const bool markdown : {true, false}) {
    std::string& page = markdown ? p.markdown : p.plain;
    page += optionSection("# OPTIONS", cmd.LocalFlags(), markdown);
    page +=
        optionSection("# OPTIONS INHERITED FROM PARENT COMMANDS", cmd.InheritedFlags(), markdown);
    if (cmd.HasExample()) {
      page += "# EXAMPLE\n" + base::sprintf("```\n%s\n```\n", cmd.Example);
    }
    // The setting is read from the command whose page this is. The date has the form 5-Mar-2024.
    if (!cmd.DisableAutoGenTag) {
      const base::CivilTime local = base::toLocal(date);
      page +=
          base::sprintf("# HISTORY\n%d-%s-%d Auto generated by %s\n", local.day,
                        base::kMonthNames[local.month - 1].substr(0, 3), local.year, kGenerator);
    }
    // The blank line keeps the dashes a rule: straight under a line of text, CommonMark would read
    // them as the underline of a heading.
    page += "\n" + std::string(49, '-') + "\n";
  }
  return p;
}

// Appends the pages of a subtree, the children in name order first and the command itself last.
// GenManTree reads the list backwards, so a parent comes before its descendants and siblings run
// from the last name to the first.
void walk(cmdline::Command& cmd, const GenManHeader& header, base::TimePoint date, int depth,
          std::vector<Pages>& pages) {
  std::vector<cmdline::Command*> children;
  for (cmdline::Command* child : cmd.Commands()) {
    if (child->IsAvailableCommand() && !child->IsAdditionalHelpTopicCommand()) {
      children.push_back(child);
    }
  }
  std::sort(
      children.begin(), children.end(),
      [](const cmdline::Command* a, const cmdline::Command* b) { return a->Name() < b->Name(); });
  for (cmdline::Command* child : children) {
    walk(*child, header, date, depth + 1, pages);
  }
  GenManHeader filled = header;
  // `sigil logs ls` becomes `SIGIL\-LOGS\-LS`. The title line does not pass through the renderer,
  // so its hyphens must already be escaped for roff.
  filled.Title = base::toUpper(base::replaceAll(cmd.CommandPath(), " ", "\\-"));
  filled.Section = "1";
  const base::CivilTime local = base::toLocal(date);
  filled.date = base::sprintf("%s %d", base::kMonthNames[local.month - 1].substr(0, 3), local.year);
  pages.push_back(makePages(cmd, filled, date, depth));
}

// libcmark, loaded when the first page is rendered: no other command uses it, so no other run
// maps it.
class Cmark {
 public:
  static const Cmark& get() {
    static const Cmark library;
    return library;
  }

  cmark_node* (*parse)(const char*, size_t, int) = nullptr;
  char* (*renderMan)(cmark_node*, int, int) = nullptr;
  void (*nodeFree)(cmark_node*) = nullptr;

 private:
  // RTLD_NOW makes unresolved symbols fail at load instead of at a later call, and RTLD_LOCAL
  // keeps the library's symbols out of the global scope.
  Cmark() : library_(KEYVERA_CMARK_SONAME, "Markdown library", RTLD_NOW | RTLD_LOCAL) {
    library_.resolve("cmark_parse_document", parse);
    library_.resolve("cmark_render_man", renderMan);
    library_.resolve("cmark_node_free", nodeFree);
  }

  // Must stay loaded as long as the pointers above are used, since they point into it.
  base::LoadedLibrary library_;
};

struct CmarkNodeFree {
  void operator()(cmark_node* node) const { Cmark::get().nodeFree(node); }
};
// cmark returns the rendered text in a malloc'ed buffer that the caller has to free.
struct CFree {
  void operator()(char* text) const { std::free(text); }
};

// The page in roff. CommonMark has no title block, so its first line ("% "TITLE" ...") becomes
// the .TH request here and the rest goes through the renderer.
std::string toRoff(std::string_view markdown) {
  std::string out;
  if (markdown.starts_with("% ")) {
    const std::size_t end = markdown.find('\n');
    // Not hyphenated, not justified: command and option names keep their letters together.
    out = ".nh\n.TH " + std::string(markdown.substr(2, end - 2)) + "\n.ad l\n";
    markdown.remove_prefix(end == std::string_view::npos ? markdown.size() : end + 1);
  }
  const Cmark& cmark = Cmark::get();
  const std::unique_ptr<cmark_node, CmarkNodeFree> document(
      cmark.parse(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT));
  if (!document) {
    throw base::Error("failed to parse the man page's markdown");
  }
  // Width 0 turns off the renderer's own wrapping and leaves line breaking to the man formatter.
  const std::unique_ptr<char, CFree> roff(cmark.renderMan(document.get(), CMARK_OPT_DEFAULT, 0));
  if (!roff) {
    throw base::Error("failed to render the man page");
  }
  // Help texts list choices and fields as one long word ("SHA2-128s|SHA2-128f|...",
  // "fields(name,key_alg,...)"), and defaults can be long paths ("/tmp/qvd-rl-<uuid>.<pid>");
  // a break point after each bar, comma and slash lets the formatter wrap them instead of
  // overrunning the line.
  std::string_view rendered = roff.get();
  while (!rendered.empty()) {
    const std::size_t end = rendered.find('\n');
    const std::string_view line = rendered.substr(0, end);
    // Request lines stay as they are, since a break mark would alter their arguments. In text
    // `a|b` becomes `a|\:b`; the mark itself holds no bar, comma or slash, so the three
    // replacements do not disturb one another.
    if (line.starts_with('.') || line.starts_with('\'')) {
      out += line;
    } else {
      out += base::replaceAll(base::replaceAll(base::replaceAll(line, "|", "|\\:"), ",", ",\\:"),
                              "/", "/\\:");
    }
    if (end == std::string_view::npos) {
      break;
    }
    out += '\n';
    rendered.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

void GenManTree(cmdline::Command& root, const GenManHeader& header, const std::string& dir,
                bool print, std::ostream& out, const base::Clock& now) {
  // Before the file is touched, so that a bad value leaves an earlier file as it was.
  const base::TimePoint date = pageDate(header, now);
  std::vector<Pages> pages;
  walk(root, header, date, 0, pages);

  base::ReplacingFile file(dir + "manpages");
  for (auto page = pages.rbegin(); page != pages.rend(); ++page) {
    file.write(toRoff(page->markdown));
  }
  // A second pass, so that no page is printed if rendering one of them fails.
  if (print) {
    for (auto page = pages.rbegin(); page != pages.rend(); ++page) {
      out << page->plain << "\n";
    }
  }
  file.commit();
}

}  // namespace keyvera::cli::command::manual
