// A stand-in for every outside signing tool (signtool, jsign, osslsigncode, codesign, ...),
// reached under the tool's name through a PATH folder of links.
//
// It appends one JSON line to $KEYVERA_STANDIN_LOG: "tool" (the name it was started under),
// "argv" (the arguments after the program), "cwd", "filter" (QV_KEYPAIR_FILTER), "id_file"
// (QV_SIGNATURE_ID_FILE, or null), "id_file_mode" (its permission bits, or null) and
// "fossa_api_key" (FOSSA_API_KEY, or null). It also stands in for rl-secure, rl-deploy and fossa.
//
// $KEYVERA_STANDIN_CONTROL names a JSON file {"rules": [...]}; the first rule whose "tool" (when
// given) equals the name, whose "arg0" (when given) equals the first argument and whose "when"
// (when given) is part of some argument applies:
//   "exit"     exit status (0)
//   "stdout", "stderr"  texts written to the two streams
//   "ids"      text appended to the signature-ID file
//   "in_place" an option name: the argument after it is a file to which "+signed" is appended
//   "to"       [in, out] option names: the file after `in` is copied, plus "+signed", to the path
//              after `out`
//   "delete"   an option name: the file after it is removed
//   "rl_report" text written, as rl-secure's report step does, into the package's report folder
//              (from -s STORE and -p CODE/NAME@VERSION): to the file after --bundle, else to
//              report.rl.json
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

json envValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? json(nullptr) : json(value);
}

std::string after(const std::vector<std::string>& args, const std::string& option) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == option) {
      return args[i + 1];
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string tool = std::filesystem::path(argv[0]).filename().string();
  std::vector<std::string> args(argv + 1, argv + argc);

  json line;
  line["tool"] = tool;
  line["argv"] = args;
  line["cwd"] = std::filesystem::current_path().string();
  line["filter"] = envValue("QV_KEYPAIR_FILTER");
  line["id_file"] = envValue("QV_SIGNATURE_ID_FILE");
  line["id_file_mode"] = nullptr;
  line["fossa_api_key"] = envValue("FOSSA_API_KEY");
  if (const char* idFile = std::getenv("QV_SIGNATURE_ID_FILE")) {
    struct stat st {};
    if (::stat(idFile, &st) == 0) {
      line["id_file_mode"] = st.st_mode & 07777;
    }
  }
  if (const char* log = std::getenv("KEYVERA_STANDIN_LOG")) {
    std::ofstream(log, std::ios::app) << line.dump() << "\n";
  }

  json rule = json::object();
  if (const char* control = std::getenv("KEYVERA_STANDIN_CONTROL")) {
    const json parsed = json::parse(readAll(control), nullptr, false);
    // No control file (or an unreadable one) means no rules.
    const json rules = parsed.is_object() ? parsed.value("rules", json::array()) : json::array();
    for (const json& candidate : rules) {
      if (candidate.contains("tool") && candidate["tool"] != tool) {
        continue;
      }
      if (candidate.contains("arg0") && (args.empty() || candidate["arg0"] != args[0])) {
        continue;
      }
      if (candidate.contains("when")) {
        const std::string part = candidate["when"];
        bool found = false;
        for (const std::string& arg : args) {
          found = found || arg.find(part) != std::string::npos;
        }
        if (!found) {
          continue;
        }
      }
      rule = candidate;
      break;
    }
  }
  std::cout << rule.value("stdout", std::string());
  std::cerr << rule.value("stderr", std::string());
  if (rule.contains("ids")) {
    if (const char* idFile = std::getenv("QV_SIGNATURE_ID_FILE")) {
      std::ofstream(idFile, std::ios::app | std::ios::binary) << rule["ids"].get<std::string>();
    }
  }
  if (rule.contains("in_place")) {
    const std::string file = after(args, rule["in_place"]);
    std::ofstream(file, std::ios::app | std::ios::binary) << "+signed";
  }
  if (rule.contains("to")) {
    const std::string in = after(args, rule["to"][0]);
    const std::string out = after(args, rule["to"][1]);
    std::ofstream(out, std::ios::binary | std::ios::trunc) << readAll(in) << "+signed";
  }
  if (rule.contains("rl_report")) {
    const std::string reference = after(args, "-p");
    const std::size_t slash = reference.find('/');
    const std::size_t at = reference.rfind('@');
    const std::filesystem::path dir = std::filesystem::path(after(args, "-s")) / ".rl-secure" /
                                      "projects" / reference.substr(0, slash) / "packages" /
                                      reference.substr(slash + 1, at - slash - 1) / "versions" /
                                      reference.substr(at + 1) / "reports";
    std::filesystem::create_directories(dir);
    const std::string bundle = after(args, "--bundle");
    std::ofstream(dir / (bundle.empty() ? "report.rl.json" : bundle), std::ios::binary)
        << rule["rl_report"].get<std::string>();
  }
  if (rule.contains("delete")) {
    std::filesystem::remove(after(args, rule["delete"]));
  }
  return rule.value("exit", 0);
}
