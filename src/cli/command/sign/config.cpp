// The signing configuration as the client reads it, the file selection, the tool choice and the
// path characters each tool refuses.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "cli/command/sign/internal.hpp"
#include "cli/command/sign/sign.hpp"
#include "client/context.hpp"
#include "pkg/logger/logger.hpp"
#include "templates/value.hpp"

namespace keyvera::cli::command::sign {

namespace fs = std::filesystem;

std::string goText(const nlohmann::json& value) {
  return templates::Value::FromJson(value).String();
}

std::string goList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += (i == 0 ? "" : " ") + items[i];
  }
  return out + "]";
}

const nlohmann::json& configMember(const nlohmann::json& object, std::string_view key,
                                   std::string_view what) {
  if (!object.is_object()) {
    throw base::Error(base::sprintf("signing configuration: %s is not an object", what));
  }
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    throw base::Error(base::sprintf("signing configuration: %s has no member %q", what, key));
  }
  return *it;
}

const nlohmann::json& toolEntry(const nlohmann::json& config, const std::string& tool) {
  const nlohmann::json& entry = configMember(config, tool, "the configuration");
  if (!entry.is_object()) {
    throw base::Error(
        base::sprintf("signing configuration: the entry of %s is not an object", tool));
  }
  return entry;
}

nlohmann::json getConfigFileForSigning(Context& ctx) {
  nlohmann::json config = ctx.Client()->GetClientToolSignConfig(client::Context::Background());
  if (config.is_null()) {
    throw base::Error("Sorry there was a internal error when fetching config file");
  }
  if (!config.is_object()) {
    throw base::Error("signing configuration: the configuration is not an object");
  }
  return config;
}

namespace {

std::vector<std::string> textList(const nlohmann::json& list, std::string_view what) {
  if (!list.is_array()) {
    throw base::Error(base::sprintf("signing configuration: %s is not a list of texts", what));
  }
  std::vector<std::string> out;
  for (const nlohmann::json& item : list) {
    if (!item.is_string()) {
      throw base::Error(base::sprintf("signing configuration: %s is not a list of texts", what));
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

std::vector<std::string> extensionList(const SignatureOpts& opts, const nlohmann::json& config) {
  if (!opts.Tool.empty()) {
    auto entry = config.find(opts.Tool);
    if (entry == config.end() || entry->is_null()) {
      throw base::Error(
          "Sorry the tool provided is not yet supported please contact customer service");
    }
    const nlohmann::json& mapping =
        configMember(config, "toolToExtensionMapping", "the configuration");
    return textList(configMember(mapping, opts.Tool, "toolToExtensionMapping"),
                    "the extension list of " + opts.Tool);
  }
  return textList(configMember(config, "extensionScan", "the configuration"), "extensionScan");
}

std::string extensionOf(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find_first_of("/\\", dot) != std::string_view::npos) {
    return {};
  }
  return base::toLower(path.substr(dot));
}

namespace {

// The walk: the path itself (also when it cannot be read), then, for a directory that is not a
// link, its entries in lexical order of their names.
template <class Visit>
void walk(const std::string& path, const Visit& visit) {
  visit(path);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return;
  }
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (path == ".") {
      walk(name, visit);
    } else {
      walk(path.back() == '/' ? path + name : path + "/" + name, visit);
    }
  }
}

}  // namespace

std::vector<SignatureFileType> getAllFilesToBeSigned(const std::string& input,
                                                     const std::vector<std::string>& extensions) {
  std::vector<SignatureFileType> files;
  walk(input, [&](const std::string& path) {
    const std::string extension = extensionOf(path);
    pkg::logger::Debug("Looking for extension ", extension, " ", goList(extensions));
    if (std::find(extensions.begin(), extensions.end(), extension) != extensions.end()) {
      pkg::logger::Debug("Found a file ", path, " ", extension, " ", goList(extensions));
      files.push_back({path, extension});
    }
  });
  return files;
}

std::string getToolToBeUsed(const SignatureOpts& opts, const nlohmann::json& config,
                            const std::string&, const std::string& extension) {
  if (!opts.Tool.empty()) {
    return opts.Tool;
  }
  const nlohmann::json& mapping =
      configMember(config, "defaultFileTypeMapping", "the configuration");
  const nlohmann::json& windows = configMember(mapping, "windows", "defaultFileTypeMapping");
  pkg::logger::Debugf("Tool to be used based on OS is %v", goText(windows));
  const nlohmann::json& tool = configMember(windows, extension, "defaultFileTypeMapping.windows");
  if (!tool.is_string()) {
    throw base::Error(base::sprintf(
        "signing configuration: the tool for %q in defaultFileTypeMapping.windows is not a text",
        extension));
  }
  return tool.get<std::string>();
}

void IsSpecialCharsInPath(const std::string& path, const std::string&, const std::string& tool) {
  struct Rule {
    std::string_view refused;
    std::string_view supported;
    std::string_view unsupported;
  };
  static constexpr std::string_view kAll = "|`$><#!'&+^";
  static constexpr std::string_view kAllLine = "Unsupported characters: | ` $ > < # ! ' & + ^";
  static constexpr Rule kCommon{kAll, "Supported characters: @ %% ) ( - _ = [ ] { } ;", kAllLine};
  static constexpr Rule kApksigner{kAll, "Supported characters: @ ) ( - _ = [ ] { } ; %%",
                                   kAllLine};
  static constexpr Rule kJarsigner{"|`$><#!'&+", "Supported characters: @ %% ^ ) ( - _ = [ ] { } ;",
                                   "Unsupported characters: | ` $ > < # ! ' & +"};
  const Rule* rule = nullptr;
  if (tool == "signtool" || tool == "mage" || tool == "nuget" || tool == "jsign" ||
      tool == "osslsigncode") {
    rule = &kCommon;
  } else if (tool == "apksigner") {
    rule = &kApksigner;
  } else if (tool == "jarsigner") {
    rule = &kJarsigner;
  } else {
    return;
  }
  if (path.find_first_of(rule->refused) == std::string::npos) {
    return;
  }
  const std::string message =
      "Error : Unsupported character provided for " + tool + ".\n" +
      "Remove unsupported characters from file paths before attempting to sign.\n" +
      std::string(rule->supported) + "\n" + std::string(rule->unsupported);
  throw base::Error(base::sprintf(message));
}

TempDirectory::TempDirectory(const std::string& prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) {
    base = "/tmp";
  }
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw base::Error(base::sprintf("mkdtemp %s: %s", pattern, std::strerror(errno)));
  }
  path_ = pattern;
}

TempDirectory::~TempDirectory() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace keyvera::cli::command::sign
