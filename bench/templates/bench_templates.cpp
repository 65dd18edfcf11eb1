// One process of the template benchmark: renders the keypair table of `rows` records to standard
// output, either through the formatter ("engine") or by printf-style formatting of the same rows
// into the same column layout ("printf"); "setup" only builds the records, so that the runner
// can take the common set-up out of both sides. Run through bench/templates/run.
//   bench_templates engine|printf|setup [rows]
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command/formatter/formatter.hpp"
#include "cli/command/formatter/row.hpp"

namespace fmt = keyvera::cli::command::formatter;

namespace {

// Builds the records in memory, then sends them down one of two paths that print the same eight
// columns. The engine path wraps each record in a row context whose accessor table maps template
// field names to methods, and lets the formatter drive the loop through a callback. The other path
// formats rows with fixed widths into one string. Columns, their order and their headings are
// written out separately in both, so a change to one must be repeated in the other.
struct Keypair {
  std::string id, modalType, alias, alg, status, type, storage, cert;
};

// Shaped as the listing commands write their row contexts.
class keypairContext : public fmt::RowContext<keypairContext> {
 public:
  keypairContext(bool trunc, const Keypair& k) : trunc_(trunc), k_(k) {}
  std::string ID() const { return k_.id; }
  std::string KeyModalType() const { return k_.modalType; }
  std::string Alias() const { return k_.alias; }
  std::string KeyAlg() const { return k_.alg; }
  std::string KeyStatus() const { return k_.status; }
  std::string KeyType() const { return k_.type; }
  std::string KeyStorage() const { return k_.storage; }
  std::string DefaultCertID() const { return k_.cert; }
  // Built on the first call and shared by all rows, so the cost of the table is paid once per
  // process. The names must match the fields in the template.
  static const fmt::AccessorTable& Table() {
    static const fmt::AccessorTable table(
        "*keypair.keypairContext",
        {fmt::MakeAccessor("ID", &keypairContext::ID),
         fmt::MakeAccessor("KeyModalType", &keypairContext::KeyModalType),
         fmt::MakeAccessor("Alias", &keypairContext::Alias),
         fmt::MakeAccessor("KeyAlg", &keypairContext::KeyAlg),
         fmt::MakeAccessor("KeyStatus", &keypairContext::KeyStatus),
         fmt::MakeAccessor("KeyType", &keypairContext::KeyType),
         fmt::MakeAccessor("KeyStorage", &keypairContext::KeyStorage),
         fmt::MakeAccessor("DefaultCertID", &keypairContext::DefaultCertID)});
    return table;
  }

 private:
  bool trunc_;
  // A reference, not a copy: the record must outlive the row. The vector in main does, and it is
  // not changed while rendering.
  const Keypair& k_;
};

void engine(const std::vector<Keypair>& items) {
  fmt::Context ctx;
  ctx.Output = &std::cout;
  ctx.Format =
      "table {{.ID}}\t{{.KeyModalType}}\t{{.Alias}}\t{{.KeyAlg}}\t{{.KeyStatus}}\t{{.KeyType}}\t"
      "{{.KeyStorage}}\t{{.DefaultCertID}}";
  // Keys are the template's field names, values the headings printed for them.
  const fmt::HeaderContext header(fmt::SubHeaderContext{{"ID", "ID"},
                                                        {"KeyModalType", "TYPE"},
                                                        {"Alias", "ALIAS"},
                                                        {"KeyAlg", "ALGORITHM"},
                                                        {"KeyStatus", "STATUS"},
                                                        {"KeyType", "CATEGORY"},
                                                        {"KeyStorage", "STORAGE"},
                                                        {"DefaultCertID", "DEFAULT CERT"}});
  ctx.Write(header, [&](const fmt::Callback& callback) {
    for (const Keypair& k : items) {
      // The row is a temporary that lives only until the callback returns.
      callback(keypairContext(false, k));
    }
  });
  std::cout.flush();
}

// The column widths the tab-aligned writer arrives at for these records.
void baseline(const std::vector<Keypair>& items) {
  // An id has 9 + 6 + 10 = 25 characters, and 3 blanks make 28. The longest alias at the default
  // row count, release-key-99999, has 17, and 3 blanks make 20. The last column needs no padding.
  constexpr const char* kLine = "%-28s%-20s%-20s%-20s%-20s%-20s%-20s%s\n";
  std::string text;
  // Ample for these records: 148 padded characters, cert-99999 and the newline come to 159.
  char line[512];
  std::snprintf(line, sizeof line, kLine, "ID", "TYPE", "ALIAS", "ALGORITHM", "STATUS", "CATEGORY",
                "STORAGE", "DEFAULT CERT");
  text += line;
  for (const Keypair& k : items) {
    std::snprintf(line, sizeof line, kLine, k.id.c_str(), k.modalType.c_str(), k.alias.c_str(),
                  k.alg.c_str(), k.status.c_str(), k.type.c_str(), k.storage.c_str(),
                  k.cert.c_str());
    text += line;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  const int rows = argc > 2 ? std::atoi(argv[2]) : 100000;
  std::vector<Keypair> items;
  items.reserve(static_cast<std::size_t>(rows));
  // Runs before the mode is looked at, so the three modes pay the same set-up.
  for (int i = 0; i < rows; ++i) {
    items.push_back({"2c9f8a7e-" + std::to_string(100000 + i) + "-4d1b-9e0f", "SIGNING",
                     "release-key-" + std::to_string(i), "RSA", "ACTIVE", "PRODUCTION", "HSM",
                     "cert-" + std::to_string(i)});
  }
  if (mode == "engine") {
    engine(items);
  } else if (mode == "printf") {
    // "setup" matches no rendering branch and goes straight to the successful return.
    baseline(items);
  } else if (mode != "setup") {
    std::fprintf(stderr, "usage: bench_templates engine|printf|setup [rows]\n");
    return 2;
  }
  return 0;
}
