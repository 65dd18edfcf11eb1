#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "base/time.hpp"
#include "cli/context.hpp"
#include "cmdline/command.hpp"

// `manual`: the man pages of the whole command tree, as roff in one file, with a plain copy of
// each page on standard output.
namespace keyvera::cli::command::manual {

// The header of a man page; Title and the date text are filled per page.
struct GenManHeader {
  std::string Title{};
  std::string Section{};
  std::optional<base::TimePoint> Date{};  // unset: SOURCE_DATE_EPOCH, else now
  std::string date{};                     // "Mar 2024"
  std::string Source{};
  std::string Manual{};
};

// `now` dates the pages when SOURCE_DATE_EPOCH is not set.
std::unique_ptr<cmdline::Command> NewGenManCommand(Context& ctx,
                                                   base::Clock now = base::systemClock());

// Writes the pages of `root` and everything under it into `dir` + "manpages" (replaced only when
// complete), and, with `print`, the plain copies on `out`. `dir` ends with "/".
void GenManTree(cmdline::Command& root, const GenManHeader& header, const std::string& dir,
                bool print, std::ostream& out, const base::Clock& now);

}  // namespace keyvera::cli::command::manual
