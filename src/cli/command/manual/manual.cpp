/*
 * Builds the `manual` command, which writes the man pages of the whole command tree into a
 * directory. runGenMan normalises the directory name, creates the directory if it is missing and
 * then calls GenManTree on the root command, printing progress around it.
 */
#include "cli/command/manual/manual.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "cli/command/commands.hpp"

namespace keyvera::cli::command::manual {

namespace {

struct genManOpts {
  std::string genmandir;

  void BindPersistent(cmdline::FlagSet& f) {
    f.StringVar(&genmandir, "dir", "man-pages/", "the directory to write the man pages.");
  }
};

// Creates the directory and its missing parents, each 0777 less the umask.
void makeDirectories(const std::string& dir) {
  std::string path;
  // mkdir makes one level at a time, so each prefix is tried in turn: `a/b/` gives `a`, `a/b` and
  // `a/b/`, the last of which exists by then.
  for (std::size_t pos = 0; pos != std::string::npos;) {
    const std::size_t next = dir.find('/', pos + 1);
    path = dir.substr(0, next);
    pos = next;
    if (path.empty() || path == "/") {
      continue;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      continue;
    }
    // EEXIST is let through, so a directory made by another process since the stat is no error.
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
      throw base::Error(base::sprintf("mkdir %s: %s", path, std::strerror(errno)));
    }
  }
}

void runGenMan(Context& ctx, cmdline::Command& cmd, const genManOpts& opts,
               const base::Clock& now) {
  // An empty value would otherwise name the file system's root.
  if (opts.genmandir.empty()) {
    throw base::Error("the directory to write the man pages must not be empty");
  }
  GenManHeader header{.Section = "1", .Source = "Keyvera", .Manual = "Keyvera Manual"};
  std::string dir = opts.genmandir;
  // back() needs the non-empty check above. GenManTree appends its file name directly, so `out`
  // must become `out/`.
  if (dir.back() != '/') {
    dir += '/';
  }
  std::ostream& out = ctx.Out();
  struct stat st {};
  // Only a missing path is created; other stat errors are left for the writing of the file to
  // meet.
  if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT) {
    out << "Directory " << dir << " does not exist, creating..." << std::endl;
    makeDirectories(dir);
  }
  cmdline::Command& root = cmd.Root();
  // makePages leaves the HISTORY section out for a command with this set.
  root.DisableAutoGenTag = true;
  out << "Generating Keyvera man pages in " << dir << " ...\n"
      << "Printing Keyvera man pages:\n\n"
      << std::flush;
  GenManTree(root, header, dir, true, out, now);
  out << "Generated man pages successfully.\n";
}

}  // namespace

std::unique_ptr<cmdline::Command> NewGenManCommand(Context& ctx, base::Clock now) {
  // No argument check: words after the name are accepted and ignored.
  return NewVerbCommand<genManOpts>(
      {.use = "manual",
       .shortText = "Generate man pages for the Keyvera CLI",
       .longText = "This command automatically generates up-to-date man pages of Keyvera's\n"
                   "command-line interface.  By default, it creates the man page files\n"
                   "in the \"man-pages\" directory under the current directory."},
      nullptr,
      [&ctx, now = std::move(now)](cmdline::Command& cmd, const genManOpts& opts, const Args&) {
        runGenMan(ctx, cmd, opts, now);
      });
}

}  // namespace keyvera::cli::command::manual
