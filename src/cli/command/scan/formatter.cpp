/*
 * Turns scans into the rows and fields that output formats can name. FormatWrite wraps each scan
 * in a scanContext, whose accessor table maps names such as `.ID` to methods; `.ReleaseWindow`
 * yields a list of releaseObject values that a format can range over. The scan summary passes
 * through indentJson, a character scanner that runs only after a JSON reader has accepted the
 * text.
 */
#include "cli/command/scan/formatter.hpp"

#include <memory>
#include <optional>

#include "api/types/codec.hpp"
#include "api/types/json.hpp"
#include "cli/command/formatter/formatter.hpp"

namespace keyvera::cli::command::scan {

namespace {

namespace types = api::types;

// A release window of a scan, as the formats range over it (`.ID`, `.Name`, `.Version`).
class releaseObject : public templates::Object {
 public:
  // The object keeps its own copy of the release, so the value handed to a format does not depend
  // on the scan row.
  explicit releaseObject(types::ScanReleaseDetail release) : release_(std::move(release)) {}
  std::string TypeName() const override { return "types.ScanReleaseDetail"; }
  std::optional<templates::Value> FindField(std::string_view name) const override {
    if (name == "ID") {
      return templates::Value(release_.ID);
    }
    if (name == "Name") {
      return templates::Value(release_.Name);
    }
    if (name == "Version") {
      return templates::Value(release_.Version);
    }
    // An empty result means the record has no field of that name.
    return std::nullopt;
  }
  std::string String() const override {
    return "{" + release_.ID + " " + release_.Name + " " + release_.Version + "}";
  }
  std::optional<std::string> MarshalJSON() const override { return types::marshal(release_); }

 private:
  types::ScanReleaseDetail release_;
};

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void newline(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

}  // namespace

// Works in two passes: the first proves the text is one JSON value, the second copies it character
// by character and sets new white space. `{"a":[1,2]}` comes out on six lines, with `"a"` two
// blanks in and the numbers four.
std::string indentJson(std::string_view text) {
  try {
    types::JsonReader reader(text);
    reader.skip();
    // Text after the first value also counts as invalid, so `{} x` comes back as it was.
    reader.expectEnd();
  } catch (const base::Error&) {
    return std::string(text);
  }
  // Leading white space goes, trailing white space stays, as the usual indenter does.
  std::size_t begin = 0;
  while (begin < text.size() && isSpace(text[begin])) {
    ++begin;
  }
  std::size_t end = text.size();
  while (end > begin && isSpace(text[end - 1])) {
    --end;
  }
  std::string out;
  out.reserve(text.size() * 2);
  int depth = 0;
  bool inString = false;
  for (std::size_t i = begin; i < end; ++i) {
    const char c = text[i];
    if (inString) {
      out += c;
      // An escaped character is copied together with its backslash, so the quote in `"a\"b"` does
      // not end the string.
      if (c == '\\' && i + 1 < end) {
        out += text[++i];
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    // White space between tokens is dropped, since the cases below set their own.
    if (isSpace(c)) {
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        out += c;
        break;
      case '{':
      case '[': {
        out += c;
        // Looks past blanks for the closing bracket, so `[ ]` becomes `[]`.
        std::size_t next = i + 1;
        while (next < end && isSpace(text[next])) {
          ++next;
        }
        if (next < end && (text[next] == '}' || text[next] == ']')) {
          out += text[next];  // an empty object or array stays on its line
          // Skipping the closing bracket keeps `depth` balanced, as this opening one never raised
          // it.
          i = next;
        } else {
          newline(out, ++depth);
        }
        break;
      }
      case '}':
      case ']':
        // The depth drops before the line break, which puts the bracket level with the line that
        // opened it. The check above guarantees matching pairs, so it cannot fall below zero.
        newline(out, --depth);
        out += c;
        break;
      case ',':
        out += c;
        newline(out, depth);
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  // Puts back the trailing white space that the loop left out.
  out.append(text.substr(end));
  return out;
}

templates::Value scanContext::ReleaseWindow() const {
  std::vector<templates::Value> items;
  items.reserve(scan_.ReleaseWindow.size());
  for (const types::ScanReleaseDetail& release : scan_.ReleaseWindow) {
    items.push_back(templates::Value::Own(std::make_shared<releaseObject>(release)));
  }
  return templates::Value::List(std::move(items), "[]types.ScanReleaseDetail");
}

const formatter::AccessorTable& scanContext::Table() {
  // Built once, on the first call, and shared by all rows. The names are what formats write after
  // the dot, so renaming one breaks the formats that use it.
  static const formatter::AccessorTable table(
      "*scan.scanContext",
      {
          formatter::MakeAccessor("ID", &scanContext::ID),
          formatter::MakeAccessor("Name", &scanContext::Name),
          formatter::MakeAccessor("SoftwareProjectCode", &scanContext::SoftwareProjectCode),
          formatter::MakeAccessor("FileName", &scanContext::FileName),
          formatter::MakeAccessor("PackageVersion", &scanContext::PackageVersion),
          formatter::MakeAccessor("ResultStatus", &scanContext::ResultStatus),
          formatter::MakeAccessor("ToolUsed", &scanContext::ToolUsed),
          formatter::MakeAccessor("Checksum", &scanContext::Checksum),
          formatter::MakeAccessor("ChecksumType", &scanContext::ChecksumType),
          formatter::MakeAccessor("ScanSummary", &scanContext::ScanSummary),
          formatter::MakeAccessor("Verbose", &scanContext::Verbose),
          formatter::MakeAccessor("Purged", &scanContext::Purged),
          formatter::MakeAccessor("ReleaseWindow", &scanContext::ReleaseWindow),
          formatter::MakeAccessor("IsFossa", &scanContext::IsFossa),
          formatter::MakeAccessor("ScanExternalLocator", &scanContext::ScanExternalLocator),
          formatter::MarshalJSONAccessor<scanContext>(),
      });
  return table;
}

formatter::SubHeaderContext scanHeaders() {
  // Keys match the accessor names in Table, values are the titles shown: `Purged` appears as
  // "Deleted".
  return {{"ID", "ID"},
          {"Name", "Scan Alias"},
          {"SoftwareProjectCode", "Software Project Code"},
          {"FileName", "File Name"},
          {"PackageVersion", "Version"},
          {"ResultStatus", "Result Status"},
          {"ToolUsed", "Tool Used"},
          {"Purged", "Deleted"}};
}

void FormatWrite(const std::vector<types::ScanDetail>& scans, std::ostream& out,
                 const std::string& format, bool trunc) {
  formatter::Context ctx;
  ctx.Output = &out;
  ctx.Format = format;
  ctx.Trunc = trunc;
  const formatter::HeaderContext header(scanHeaders());
  ctx.Write(header, [&](const formatter::Callback& callback) {
    for (const types::ScanDetail& scan : scans) {
      // scanContext takes the scan by value, so each row works on a copy, made when its turn
      // comes.
      callback(scanContext(ctx.Trunc, scan));
    }
  });
}

}  // namespace keyvera::cli::command::scan
