// `sign`, `sign verify` and `sign remove` as processes against the fake service, with the stand-in
// tool in place of every signing tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/encoding.hpp"
#include "cli/command/sign/sign_fixture.hpp"

namespace keyvera::tests::sign {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Each entry carries a trait some test relies on: signtool a digest mapping with an empty member
// name, osslsigncode inPlaceSigning "false" and a number as its default digest, codesign a chain
// of commands around signCommand. Several tools accept .exe, so tests pick one with -t. Without it
// a .exe goes to signtool, the windows entry of defaultFileTypeMapping, and not to the linux one.
json baseConfig() {
  return json::parse(R"({
    "extensionScan": [".exe", ".dll", ".jar", ".apk"],
    "toolToExtensionMapping": {"signtool": [".exe", ".dll"], "jarsigner": [".jar"],
                               "osslsigncode": [".exe"], "codesign": [".app"],
                               "apksigner": [".apk"], "mytool": [".txt", ".exe"],
                               "mage": [".exe"]},
    "authenticodeTools": ["signtool", "osslsigncode"],
    "defaultFileTypeMapping": {"windows": {".exe": "signtool", ".dll": "signtool",
                                           ".jar": "jarsigner", ".apk": "apksigner"},
                               "linux": {".exe": "osslsigncode"}},
    "defaultTimestampURL": "http://ts.example/tsa",
    "signtool": {
      "signCommand": "signtool sign /fd {{.digAlg}} /f \"{{.certFile}}\" /sha1 {{.sha1}} \"{{.file}}\"",
      "verifyCommand": "signtool verify /pa \"{{.file}}\"",
      "removeCommand": "signtool remove /s \"{{.file}}\"",
      "digAlgMapping": {"SHA256": "sha256", "": "sha384"},
      "defaultValues": {"digestAlgorithm": "SHA256"}
    },
    "osslsigncode": {
      "signCommand": "osslsigncode sign -in \"{{.file}}\" -out \"{{.tempFile}}\"",
      "verifyCommand": "osslsigncode verify -in \"{{.file}}\"",
      "inPlaceSigning": "false",
      "defaultValues": {"digestAlgorithm": 256}
    },
    "jarsigner": {
      "signCommand": "jarsigner -keystore NONE \"{{.file}}\" {{.keypairAlias}}",
      "defaultValues": {"digestAlgorithm": "SHA-256"}
    },
    "apksigner": {
      "signCommand": "apksigner sign \"{{.file}}\"",
      "defaultValues": {"digestAlgorithm": "SHA-256"}
    },
    "mage": {
      "signCommand": "mage -s \"{{.file}}\" {{.digAlg}}",
      "defaultValues": {"digestAlgorithm": "SHA-256"}
    },
    "mytool": {
      "signCommand": "mytool {{.sigAlg}} \"{{.file}}\"",
      "defaultValues": {"digestAlgorithm": "SHA-256"}
    },
    "codesign": {
      "envCommand": "codesign env \"{{.corvaneCtkCliPath}}\" {{.host}} {{.apiKey}} {{.clientCertificatePassword}}",
      "addTokenCommand": "codesign addtoken {{.keypairAlias}} {{.apiKey}}",
      "addKeyCommand": "codesign addkey \"{{.certFile}}\"",
      "signCommand": "codesign sign {{.identity}} {{if .force}}--force{{end}} {{if .deep}}--deep{{end}} \"{{.file}}\"",
      "verifyCommand": "codesign verify \"{{.file}}\"",
      "removeTokenCommand": "codesign removetoken {{.keypairAlias}}"
    }
  })");
}

// Takes the last argument as the file. This fits the signtool and mytool lines, but not jarsigner,
// whose line ends in the alias, nor mage when a digest follows the path.
std::vector<std::string> fileArgs(const std::vector<json>& runs) {
  std::vector<std::string> files;
  for (const json& run : runs) {
    files.push_back(run["argv"].back().get<std::string>());
  }
  return files;
}

class SignTest : public SigilFixture {
 protected:
  std::string put(const std::string& relative, const std::string& content = "data") const {
    testsupport::writeFile(work() / relative, content);
    return (work() / relative).string();
  }
};

TEST_F(SignTest, FileSelection) {
  config(baseConfig());
  control(json::array({{{"exit", 0}}}));
  // The names cover the selection rules for mytool, which takes .txt and .exe: a.dll has another
  // extension, README has none, and .exe is a name that consists of its extension.
  put("tree/B.EXE");
  put("tree/a.dll");
  put("tree/app.exe/inner.exe");
  put("tree/v1.2/README");
  put("tree/.exe");
  put("tree/notes.txt");
  put("elsewhere/z.exe");
  fs::create_directory_symlink(work() / "elsewhere", work() / "tree" / "link");  // not followed
  const auto r =
      sigil({"sign", "-k", "", "-f", "ab12", "-i", (work() / "tree").string(), "--tool", "mytool"});
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  // In walk order: capital extension lower-cased, the folder named like a file comes before its
  // content, a dot in a folder name gives no extension.
  const std::string tree = (work() / "tree").string();
  // Names are ordered by byte, so the dot comes before B and B before the small letters. The
  // folder app.exe is handed over as an item of its own, and the walk still goes into it.
  EXPECT_THAT(fileArgs(toolRuns()), ElementsAre(tree + "/.exe", tree + "/B.EXE", tree + "/app.exe",
                                                tree + "/app.exe/inner.exe", tree + "/notes.txt"));
  EXPECT_THAT(leftovers(), IsEmpty());

  // Without a tool the extension scan applies; a missing input is still considered once.
  const auto missing = sigil({"sign", "-f", "ab12", "-i", (work() / "missing.exe").string()});
  // A missing input gives status 2 with the message on standard output, unlike the argument errors
  // with status 1 on standard error.
  EXPECT_EQ(missing.exitStatus, 2);
  EXPECT_EQ(missing.out, "Error: The system cannot find the file specified - " +
                             (work() / "missing.exe").string() + " \n");

  const auto none = sigil({"sign", "-f", "ab12", "-i", (work() / "tree/v1.2").string()});
  EXPECT_EQ(none.exitStatus, 0);
  EXPECT_EQ(none.out, "There were no files found for signing\n");
}

TEST_F(SignTest, ArgumentSplitReachesTheToolAsTheCRuntimeWould) {
  struct Row {
    std::string name;
    std::string templ;
    std::vector<std::string> args;  // after the program
  };
  // With the blank in the work folder's name the path holds two blanks, so the unquoted row below
  // splits it into three arguments.
  const std::string file = put("a b/x.txt");
  // The rows follow the C runtime's quoting. In the row with backslashes before quotes, the first
  // backslash makes its quote literal and gives a"b, while the two backslashes inside the quoted
  // part give one backslash and let the quote close the argument. In the row with doubled quotes,
  // a pair inside quotes gives one quote, so the three at the end give a quote and the closing.
  // Backslashes with no quote behind them stay as they are.
  const std::vector<Row> rows = {
      {"quoted path with a blank", "mytool \"{{.file}}\"", {file}},
      {"unquoted path splits",
       "mytool {{.file}}",
       {(dir.path() / "work").string(), "dir/a", "b/x.txt"}},
      {"doubled quotes inside quotes", "mytool \"say \"\"hi\"\"\" end", {"say \"hi\"", "end"}},
      {"backslash before quote", "mytool a\\\"b \"c\\\\\" d", {"a\"b", "c\\", "d"}},
      {"backslashes elsewhere", "mytool C:\\x\\y\\ \"tab\tin\"", {"C:\\x\\y\\", "tab\tin"}},
      {"plus and percent kept", "mytool \"{{.sigAlg}}\"", {"a+b%c"}},
      {"shell characters removed", "mytool '$x' `y` a|b", {"x", "y", "ab"}},
      {"missing key renders nothing", "mytool [{{.nothing}}]", {"[]"}},
  };
  control(json::array({{{"exit", 0}}}));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(toolLogPath());
    json cfg = baseConfig();
    cfg["mytool"]["signCommand"] = row.templ;
    fake->reset();
    config(cfg);
    const auto r = sigil({"sign", "-f", "ab", "-t", "mytool", "-s", "a+b%c", "-i", file});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    const auto runs = toolRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["tool"], "mytool");
    EXPECT_EQ(runs[0]["argv"].get<std::vector<std::string>>(), row.args);
    EXPECT_EQ(runs[0]["cwd"], work().string());
  }
  // A value that would change the split is refused, naming its key.
  fake->reset();
  config(baseConfig());
  // The refusal gives status 1 even without --exit-non-zero-on-fail, while a tool that runs and
  // fails leaves the status at 0 in that case.
  const auto r = sigil({"sign", "-f", "ab", "-t", "mytool", "-s", "x\" --evil \"", "-i", file});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(r.err, HasSubstr("Error when executing signCommand on file " + file +
                               " - the value of sigAlg holds a double quote"));
}

TEST_F(SignTest, PathCharactersPerTool) {
  config(baseConfig());
  control(json::array({{{"exit", 0}}}));
  // The closing lines of signtool's message. The apksigner and jarsigner rows spell out their own
  // lists, because the characters or their order differ.
  const std::string common =
      "Supported characters: @ % ) ( - _ = [ ] { } ;\nUnsupported characters: | ` $ > < # ! ' & "
      "+ ^";
  struct Row {
    std::string tool;
    std::string name;   // file name under work()
    std::string error;  // empty: accepted
  };
  // The pairs show that the limits belong to the tool and not to the path: ^ is refused for
  // signtool and accepted for jarsigner, + is refused for jarsigner, and mytool accepts $ and !. A
  // closing ... in the expected text means that the beginning alone is compared. The rows check
  // acceptance, not the path that reached the tool.
  const std::vector<Row> rows = {
      {"signtool", "c^d.exe",
       "Error : Unsupported character provided for signtool.\nRemove unsupported characters from "
       "file paths before attempting to sign.\n" +
           common},
      {"mage", "a+b.exe", "Error : Unsupported character provided for mage.\n..."},
      {"apksigner", "a#b.apk",
       "Error : Unsupported character provided for apksigner.\nRemove unsupported characters "
       "from file paths before attempting to sign.\nSupported characters: @ ) ( - _ = [ ] { } ; "
       "%\nUnsupported characters: | ` $ > < # ! ' & + ^"},
      {"jarsigner", "c^d.jar", ""},
      {"jarsigner", "a+b.jar",
       "Error : Unsupported character provided for jarsigner.\nRemove unsupported characters "
       "from file paths before attempting to sign.\nSupported characters: @ % ^ ) ( - _ = [ ] { "
       "} ;\nUnsupported characters: | ` $ > < # ! ' & +"},
      {"signtool", "100%.exe", ""},
      {"mytool", "a$b!c.exe", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tool + " " + row.name);
    const std::string file = put(row.name);
    const auto r = sigil({"sign", "-f", "ab", "-t", row.tool, "-i", file});
    if (row.error.empty()) {
      EXPECT_EQ(r.exitStatus, 0) << r.err;
    } else if (row.error.ends_with("...")) {
      EXPECT_EQ(r.exitStatus, 1);
      EXPECT_THAT(r.err, ::testing::StartsWith(row.error.substr(0, row.error.size() - 3)));
    } else {
      EXPECT_EQ(r.exitStatus, 1);
      EXPECT_EQ(r.err, row.error + "\n");
    }
  }
}

TEST_F(SignTest, ARefusedPathEndsTheRunWhereItStands) {
  config(baseConfig());
  control(json::array({{{"exit", 0}}}));
  // Byte order puts c^.exe third. The two files before it are signed and d.exe and e.exe are not
  // reached, although --failfast is not given.
  for (const char* name : {"a.exe", "b.exe", "c^.exe", "d.exe", "e.exe"}) {
    put(std::string("five/") + name);
  }
  const auto r = sigil({"sign", "-f", "ab", "-t", "signtool", "-i", (work() / "five").string()});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(r.err, ::testing::StartsWith("Error : Unsupported character provided for signtool."));
  EXPECT_THAT(fileArgs(toolRuns()),
              ElementsAre((work() / "five/a.exe").string(), (work() / "five/b.exe").string()));
}

TEST_F(SignTest, InPlaceWordsAndTemporaryCopies) {
  // bad.exe meets both rules, so the one that fails comes first. The other reads the file named
  // after -in and writes it with +signed to the one after -out.
  control(json::array({{{"tool", "osslsigncode"}, {"when", "bad"}, {"exit", 1}},
                       {{"tool", "osslsigncode"}, {"to", {"-in", "-out"}}}}));
  const std::string good = put("good.exe", "original");
  ::chmod(good.c_str(), 0751);
  const std::string bad = put("bad.exe", "original");
  struct Row {
    json word;  // null: member absent
    std::string file;
    int status;
    std::string content;
    std::string error;
  };
  // The order of the rows counts, since they share good.exe: it grows from original to
  // original+signed and then original+signed+signed, and the last row leaves it at that. The words
  // are read as Go's strconv.ParseBool reads them, so False and 0 mean false, and no is an error
  // that ends the run with status 1.
  const std::vector<Row> rows = {
      {"False", good, 0, "original+signed", ""},
      {"0", good, 0, "original+signed+signed", ""},
      {"false", bad, 0, "original", ""},  // the tool failed: the file is untouched
      {"no", good, 1, "original+signed+signed",
       "could not parse in-place signing config: strconv.ParseBool: parsing \"no\": invalid "
       "syntax"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.word.dump() + " " + row.file);
    json cfg = baseConfig();
    cfg["osslsigncode"]["inPlaceSigning"] = row.word;
    fake->reset();
    config(cfg);
    const auto r = sigil({"sign", "-f", "ab", "-t", "osslsigncode", "-v", "-i", row.file});
    EXPECT_EQ(r.exitStatus, row.status) << r.out << r.err;
    EXPECT_EQ(testsupport::readFile(row.file), row.content);
    if (!row.error.empty()) {
      EXPECT_THAT(r.err, HasSubstr(row.error));
    } else {
      EXPECT_THAT(r.out, HasSubstr("\nosslsigncode doesn't support in-place signing, temp file "
                                   "will be created for output and replaced after operation is "
                                   "performed\n"));
    }
    EXPECT_THAT(leftovers(), IsEmpty());
  }
  // 0751 was set before the first row and two replacements have happened since. It differs from
  // the usual mode of a new file, so a copy made with default rights would show.
  struct stat st {};
  ASSERT_EQ(::stat(good.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0751u);  // the signed copy keeps the file's mode

  // verify never works on a copy: no tempFile, nothing replaced.
  fake->reset();
  json cfg = baseConfig();
  // The brackets keep an argument in place even when tempFile renders to nothing, so argv has []
  // at position 1.
  cfg["osslsigncode"]["verifyCommand"] = "osslsigncode verify [{{.tempFile}}] \"{{.file}}\"";
  config(cfg);
  fs::remove(toolLogPath());
  const auto v = sigil({"sign", "verify", "-t", "osslsigncode", "-i", good});
  EXPECT_EQ(v.exitStatus, 0);
  ASSERT_EQ(toolRuns().size(), 1u);
  EXPECT_EQ(toolRuns()[0]["argv"][1], "[]");
}

TEST_F(SignTest, DigestAlgorithmMappingAndMetadataDigest) {
  control(json::array({{{"ids", "sig-1\n"}}}));
  metadataIds({"sig-1"});
  const std::string file = put("d.exe");
  struct Row {
    std::string tool;
    std::string digalg;
    std::string rendered;  // the digest argument the tool received
    json metadata;         // digest_algorithm sent, null: absent
  };
  // For signtool, SHA256 is mapped to sha256, SHA512 has no member in digAlgMapping and passes
  // unchanged, and an empty value finds the member with the empty name, which wins over the
  // default SHA256. mage has no mapping: its empty digest reaches neither the tool nor the
  // metadata.
  const std::vector<Row> rows = {
      {"signtool", "SHA256", "sha256", "sha256"},
      {"signtool", "SHA512", "SHA512", "SHA512"},
      {"signtool", "", "sha384", "sha384"},  // the member with the empty name
      {"mage", "", "", nullptr},             // no default for mage
      {"mage", "SHA1", "SHA1", "SHA1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tool + " " + row.digalg);
    fake->reset();
    config(baseConfig());
    metadataIds({"sig-1"});
    fs::remove(toolLogPath());
    const auto r = sigil({"sign", "-f", "ab", "-t", row.tool, "-d", row.digalg, "-i", file});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const auto runs = toolRuns();
    ASSERT_EQ(runs.size(), 1u);
    const auto argv = runs[0]["argv"].get<std::vector<std::string>>();
    if (row.tool == "signtool") {
      EXPECT_EQ(argv[2], row.rendered);
    } else {
      // mage's digest stands unquoted at the end of the line, so an empty one leaves -s and the
      // file, and a given one makes three arguments.
      EXPECT_EQ(argv.size(), row.rendered.empty() ? 2u : 3u);
    }
    const auto sent = metadataSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].second.contains("digest_algorithm") ? sent[0].second["digest_algorithm"]
                                                          : json(nullptr),
              row.metadata);
  }
  // The tool entry's default digest in its default text form: a number prints as a number.
  fake->reset();
  config(baseConfig());
  metadataIds({"sig-1"});
  control(json::array({{{"ids", "sig-1\n"}, {"to", {"-in", "-out"}}}}));
  ASSERT_EQ(sigil({"sign", "-f", "ab", "-t", "osslsigncode", "-i", file}).exitStatus, 0);
  ASSERT_EQ(metadataSent().size(), 1u);
  EXPECT_EQ(metadataSent()[0].second["digest_algorithm"], "256");
}

TEST_F(SignTest, SignatureIdFilesAndMetadata) {
  const std::string file = put("m.exe", "before");
  control(json::array({{{"exit", 0}}}));
  const std::string before = "2f44417567bc123bd7c60de8c2a2b444";  // md5("before")
  struct Row {
    std::string name;
    std::string ids;
    std::vector<std::string> expectedIds;  // in sending order
    std::vector<std::string> flags;
  };
  // Too long to be read as a line. Reading stops there, so D behind it is not seen, while A and C
  // before it count.
  const std::string longLine(65537, 'x');
  // The last line names the main signature and the earlier ones become its children. A, B, C
  // therefore sends A and B with C as parent and then C itself. An empty line in the middle is
  // skipped, but an empty last line leaves no main signature, and nothing is sent or printed, not
  // even A and B.
  const std::vector<Row> rows = {
      {"one line", "C\n", {"C"}, {}},
      {"three lines", "A\nB\nC\n", {"A", "B", "C"}, {}},
      {"empty middle line", "A\n\nC\n", {"A", "C"}, {}},
      {"empty last line", "A\nB\n\n", {}, {}},
      {"CR-LF and no final line feed", "A\r\nC", {"A", "C"}, {}},
      {"an over-long line ends the reading", "A\nC\n" + longLine + "\nD\n", {"A", "C"}, {}},
      {"none", "", {}, {}},
      {"all-metadata off", "A\nC\n", {"A", "C"}, {"--all-metadata=false"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake->reset();
    config(baseConfig());
    metadataIds({"A", "B", "C", "D"});
    control(json::array({{{"ids", row.ids}, {"in_place", "-s"}}}));
    // The row before left before+signed in the file, and the expected checksum needs the original
    // content.
    testsupport::writeFile(file, "before");
    std::vector<std::string> args = {"sign", "-f", "ab", "-t", "mage", "-i", file};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    const auto r = sigil(args);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const auto sent = metadataSent();
    std::vector<std::string> ids;
    std::string printed;
    // The IDs are expected on the console in sending order, one on each line. With none sent,
    // printed stays empty and the SUCCESSFUL line has to be the last output.
    for (const auto& [id, body] : sent) {
      ids.push_back(id);
      printed += id + "\n";
    }
    EXPECT_EQ(ids, row.expectedIds);
    EXPECT_THAT(r.out, ::testing::EndsWith("signCommand command for file " + file +
                                           " was SUCCESSFUL\n" + printed));
    if (sent.empty()) {
      continue;
    }
    // The main signature is sent last, when its children have been sent; the loop stops one short
    // of it.
    const json& main = sent.back().second;
    for (std::size_t i = 0; i + 1 < sent.size(); ++i) {
      if (row.flags.empty()) {
        // C can be fixed here because each row that sends more than one ID ends with it.
        EXPECT_EQ(sent[i].second, (json{{"parent_signature_id", "C"},
                                        {"timestamp", "true"},
                                        {"tsa_url", "http://ts.example/tsa"}}));
      } else {
        EXPECT_EQ(sent[i].second, (json{{"parent_signature_id", "C"}}));
      }
    }
    if (!row.flags.empty()) {
      // With --all-metadata=false the update for the main signature is still sent, but with an
      // empty body.
      EXPECT_EQ(main, json::object());
      continue;
    }
    // The whole body is compared, so an extra member fails too. digest_algorithm is absent
    // although mage has a default digest in its entry.
    EXPECT_EQ(main, (json{{"file_name", "m.exe"},
                          {"file_location", work().string()},
                          {"signing_tool", "mage"},
                          {"timestamp", "true"},
                          {"tsa_url", "http://ts.example/tsa"},
                          {"checksum_before_signing", before},
                          // md5("before+signed"): taken after the tool changed the file
                          {"checksum_after_signing", "a4b30aa4ee69b53ed002cbe8471c3613"}}));
  }
  // The ID file is owner-only and named anew for every run; it is gone afterwards.
  const auto runs = toolRuns();
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.back()["id_file_mode"], 0600);
  EXPECT_FALSE(fs::exists(runs.back()["id_file"].get<std::string>()));
  EXPECT_THAT(leftovers(), IsEmpty());
}

TEST_F(SignTest, ApksignerMetadataAndTimestampOff) {
  config(baseConfig());
  metadataIds({"S"});
  control(json::array({{{"ids", "S\n"}}}));
  const std::string file = put("x.apk");
  // No -t is given, so the .apk extension leads to apksigner. Its timestamp is false and tsa_url
  // is absent even though defaultTimestampURL is configured.
  ASSERT_EQ(sigil({"sign", "-f", "ab", "-i", file}).exitStatus, 0);
  ASSERT_EQ(metadataSent().size(), 1u);
  const json body = metadataSent()[0].second;
  EXPECT_EQ(body["timestamp"], "false");
  EXPECT_FALSE(body.contains("tsa_url"));
  EXPECT_FALSE(body.contains("digest_algorithm"));

  // Without a configured authority tsa_url stays out.
  fake->reset();
  json cfg = baseConfig();
  cfg.erase("defaultTimestampURL");
  config(cfg);
  metadataIds({"S"});
  ASSERT_EQ(sigil({"sign", "-f", "ab", "-t", "mage", "-i", put("y.exe")}).exitStatus, 0);
  ASSERT_EQ(metadataSent().size(), 1u);
  EXPECT_EQ(metadataSent()[0].second["timestamp"], "true");
  EXPECT_FALSE(metadataSent()[0].second.contains("tsa_url"));
}

TEST_F(SignTest, FailfastAndExitNonZeroOnFail) {
  config(baseConfig());
  put("set/1.exe");
  put("set/2.exe");
  put("set/3.exe");
  const std::string set = (work() / "set").string();
  // The rule for 2.exe precedes the general one, which would match that file too.
  control(
      json::array({{{"when", "2.exe"}, {"exit", 3}, {"stdout", "tool out"}, {"stderr", "tool err"}},
                   {{"exit", 0}}}));
  struct Row {
    std::vector<std::string> flags;
    int status;
    std::size_t runs;
    std::string err;
  };
  // The flags act separately. --failfast lowers the tool runs from three to two, 1.exe and 2.exe,
  // and leaves the status at 0; --exit-non-zero-on-fail turns the status into 1 with a lone line
  // feed on standard error, whether or not the remaining file was tried.
  const std::vector<Row> rows = {
      {{}, 0, 3, ""},
      {{"--failfast"}, 0, 2, ""},
      {{"--exit-non-zero-on-fail"}, 1, 3, "\n"},
      {{"--failfast", "--exit-non-zero-on-fail"}, 1, 2, "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.flags));
    fs::remove(toolLogPath());
    std::vector<std::string> args = {"sign", "-f", "ab", "-t", "signtool", "-v", "-i", set};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    const auto r = sigil(args);
    EXPECT_EQ(r.exitStatus, row.status);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(toolRuns().size(), row.runs);
    EXPECT_THAT(r.out, HasSubstr("signCommand command for file " + set + "/2.exe FAILED\n"));
    EXPECT_THAT(r.out, HasSubstr("Error : \ntool out \n exit status 3: tool err\n"));
  }
  // A tool that is not on PATH fails its file; verbose output names the lookup failure.
  json cfg = baseConfig();
  // The tool has to be known to the configuration, or the run would stop with the unsupported-tool
  // message before any lookup on PATH.
  cfg["toolToExtensionMapping"]["nowhere"] = {".exe"};
  cfg["nowhere"] = {{"signCommand", "nowhere \"{{.file}}\""},
                    {"defaultValues", {{"digestAlgorithm", "SHA-256"}}}};
  fake->reset();
  config(cfg);
  const auto r = sigil({"sign", "-f", "ab", "-t", "nowhere", "-v", "-i", set + "/1.exe"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_THAT(r.out, HasSubstr("exec: \"nowhere\": executable file not found in $PATH"));
  EXPECT_THAT(r.out, HasSubstr("signCommand command for file " + set + "/1.exe FAILED\n"));
}

TEST_F(SignTest, VerifyAndRemoveAreVerboseAndQuietHidesTheLines) {
  config(baseConfig());
  control(json::array({{{"stdout", "looks fine"}}}));
  const std::string file = put("v.exe");
  const auto v = sigil({"sign", "verify", "-i", file});
  EXPECT_EQ(v.exitStatus, 0);
  // The whole output is compared. The command is shown as rendered, with its quotes, before it is
  // split into arguments.
  EXPECT_EQ(v.out, "\nCommand : \n signtool verify /pa \"" + file +
                       "\" \nOutput : \n looks fine \nverifyCommand command for file " + file +
                       " was SUCCESSFUL\n");
  const auto q = sigil({"sign", "verify", "-q", "-i", file});
  EXPECT_EQ(q.out, "verifyCommand command for file " + file + " was SUCCESSFUL\n");
  const auto rm = sigil({"sign", "remove", "-i", file});
  EXPECT_THAT(rm.out, HasSubstr("removeCommand command for file " + file + " was SUCCESSFUL\n"));
  EXPECT_THAT(rm.out, HasSubstr("Command : \n signtool remove /s"));
  // verify and remove send no metadata and make no signature-ID file.
  EXPECT_THAT(metadataSent(), IsEmpty());
  // The three runs named no keypair, so the filter in the tool's environment has an empty alias.
  for (const json& run : toolRuns()) {
    EXPECT_EQ(run["filter"], "alias=");
  }
}

TEST_F(SignTest, ArgumentChecksComeBeforeTheService) {
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  // The first three rows fail on their arguments alone, without a sign configuration. The last one
  // uses signature, another name for sign, and needs the configuration, because the list of tools
  // comes from it.
  const std::vector<Row> rows = {
      {{"sign", "-f", "ab"}, "Sorry there is no input File or Folder given\n"},
      {{"sign", "-i", "x.exe"},
       "Atleast one of keypair Alias, Certificate fingerprint or identity(for apple codesign and "
       "productsign) needs to be provided\n"},
      {{"sign", "a", "b"}, "\"sigil sign\" requires at most 1 argument.\n..."},
      {{"signature", "-i", "x.exe", "-t", "unknown", "-f", "ab"},
       "Sorry the tool provided is not yet supported please contact customer service\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.err);
    fake->reset();
    if (row.err.starts_with("Sorry the tool")) {
      config(baseConfig());
    }
    const auto r = sigil(row.args);
    EXPECT_EQ(r.exitStatus, 1);
    if (row.err.ends_with("...")) {
      EXPECT_THAT(r.err, ::testing::StartsWith(row.err.substr(0, row.err.size() - 3)));
    } else {
      EXPECT_EQ(r.err, row.err);
    }
    if (!row.err.starts_with("Sorry the tool")) {
      EXPECT_THAT(fake->requests(), IsEmpty());
    }
  }
}

// A keypair whose certificate the fake serves, made with openssl at test time.
class KeypairSignTest : public SignTest {
 protected:
  void SetUp() override {
    SignTest::SetUp();
    const std::string key = dir.join("key.pem");
    const std::string cert = dir.join("cert.pem");
    ASSERT_EQ(sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + key + "' -out '" + cert +
                 "' -days 2 -subj /CN=release 2>/dev/null && openssl x509 -in '" + cert +
                 "' -outform DER -out '" + dir.join("cert.der") + "'"),
              0);
    certDer = testsupport::readFile(dir.join("cert.der"));
    ASSERT_EQ(sh("openssl x509 -inform DER -in '" + dir.join("cert.der") +
                 "' -noout -fingerprint -sha1 > '" + dir.join("fp") + "'"),
              0);
    fingerprint = testsupport::readFile(dir.join("fp"));
    // openssl prints a label, an equals sign and pairs of hex digits with colons. The cut removes
    // the label and the loop keeps hex digits in lower case, so AB:0C becomes ab0c, the form in
    // which the identity reaches codesign.
    fingerprint = fingerprint.substr(fingerprint.find('=') + 1);
    std::string plain;
    for (char c : fingerprint) {
      if (std::isxdigit(static_cast<unsigned char>(c))) {
        plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
    }
    fingerprint = plain;
  }
  // The certificate is reached in two steps: the keypair with this alias names C1, and
  // certificates/C1 returns its DER bytes in base64. The certificate has an alias of its own,
  // svc-alias, so a test can tell which of the two names the downloaded file.
  void keypairRoutes(const std::string& alias) const {
    const std::string b64 = base::base64Encode(certDer);
    fake->addRoutes({
        {"GET",
         std::string(kApi) + "keypairs",
         {},
         {{200,
           json{{"items", {{{"id", "K1"}, {"alias", alias}, {"certificates", {{{"id", "C1"}}}}}}},
                {"total", 1},
                {"offset", 0},
                {"limit", 100}}
               .dump()}}},
        {"GET",
         std::string(kApi) + "certificates/C1",
         {},
         {{200, json{{"id", "C1"}, {"alias", "svc-alias"}, {"cert", b64}}.dump()}}},
    });
  }
  std::string certDer;
  std::string fingerprint;
};

TEST_F(KeypairSignTest, DefaultCertificateFeedsAuthenticodeTools) {
  config(baseConfig());
  keypairRoutes("release key");
  control(json::array({{{"exit", 0}}}));
  const std::string file = put("c.exe");
  // The tool sees the downloaded certificate while it runs; it is gone after the run.
  const auto r = sigil({"sign", "-k", "release key", "-i", file}, {"QV_KEYPAIR_FILTER=stale"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const auto runs = toolRuns();
  ASSERT_EQ(runs.size(), 1u);
  const std::string certFile = runs[0]["argv"][4];
  EXPECT_THAT(certFile, ::testing::StartsWith(tmp().string() + "/"));
  // The file is named after the keypair's alias, blank included, not after svc-alias.
  EXPECT_THAT(certFile, ::testing::EndsWith("/release key_certificate.pem"));
  EXPECT_EQ(runs[0]["filter"], "alias=release key");  // the inherited filter is replaced
  EXPECT_THAT(leftovers(), IsEmpty());

  // With a certificate file given nothing is downloaded; a tool outside authenticodeTools gets
  // the option either way.
  fake->reset();
  config(baseConfig());
  // The routes are served again, so the absence of certificate requests below is sigil's choice
  // and not a lack of answers.
  keypairRoutes("release key");
  fs::remove(toolLogPath());
  ASSERT_EQ(
      sigil({"sign", "-k", "release key", "--certificate", "/my/c.pem", "-i", file}).exitStatus, 0);
  EXPECT_EQ(toolRuns()[0]["argv"][4], "/my/c.pem");
  for (const auto& request : fake->requests()) {
    EXPECT_THAT(request.path, Not(HasSubstr("certificates")));
  }

  // A failed download is logged and the file is still signed, with an empty certificate.
  fake->reset();
  config(baseConfig());
  fs::remove(toolLogPath());
  // keypairRoutes was not called after the reset, so the lookup of the certificate fails.
  const auto failed = sigil({"sign", "-k", "other", "-i", file});
  EXPECT_EQ(failed.exitStatus, 0);
  // The empty value stands in quotes in the template and stays an argument, so the later ones do
  // not move up.
  EXPECT_EQ(toolRuns()[0]["argv"][4], "");
  EXPECT_THAT(log(), HasSubstr("error when downloading default certificate"));
  EXPECT_THAT(leftovers(), IsEmpty());
}

TEST_F(KeypairSignTest, AFileWithoutChecksumEndsWithStatusTwoAfterCleaningUp) {
  config(baseConfig());
  keypairRoutes("release key");
  metadataIds({"S"});
  // Before signing: the input is missing. After signing: the tool removed the file.
  const std::string gone = put("gone.exe");
  control(json::array({{{"ids", "S\n"}, {"delete", "-s"}}}));
  for (const std::string& input : {(work() / "missing.exe").string(), gone}) {
    SCOPED_TRACE(input);
    const auto r = sigil({"sign", "-k", "release key", "-t", "mage", "-i", input});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out,
                HasSubstr("Error: The system cannot find the file specified - " + input + " \n"));
    // The downloaded certificate's folder, the signature-ID file: all gone.
    EXPECT_THAT(leftovers(), IsEmpty());
  }
  // Holds for the second path too, although the tool had reported S by then.
  EXPECT_THAT(metadataSent(), IsEmpty());
}

TEST_F(KeypairSignTest, CodesignTokenSequenceAndRedactedSecrets) {
  config(baseConfig());
  keypairRoutes("mac key");
  metadataIds({"S1"});
  control(json::array({{{"when", "sign"}, {"ids", "S1\n"}}, {{"exit", 0}}}));
  const std::string app = put("My.app/Contents/x", "x");
  const std::string appPath = (work() / "My.app").string();
  const auto r = sigil({"sign", "-t", "codesign", "-k", "mac key", "-v", "--corvane-ctk-cli-path",
                        "/opt/ctk cli", "-i", appPath},
                       {"QV_API_KEY=test-api-key", "QV_CLIENT_CERT_PASSWORD=s3cr$t!pw"});
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  const auto runs = toolRuns();
  // The commands around signing run in a fixed order: environment, token and key before
  // signCommand, and the token's removal after it.
  ASSERT_EQ(runs.size(), 5u);
  std::vector<std::string> verbs;
  for (const json& run : runs) {
    verbs.push_back(run["argv"][0]);
  }
  EXPECT_THAT(verbs, ElementsAre("env", "addtoken", "addkey", "sign", "removetoken"));
  // The line handed to the tool keeps the key; the identity is the certificate's fingerprint.
  EXPECT_EQ(runs[0]["argv"].get<std::vector<std::string>>(),
            (std::vector<std::string>{"env", "/opt/ctk cli", fake->baseUrl(), "test-api-key",
                                      "s3crtpw"}));
  // --force and --deep are rendered without a flag for them on the command line.
  EXPECT_EQ(runs[3]["argv"].get<std::vector<std::string>>(),
            (std::vector<std::string>{"sign", fingerprint, "--force", "--deep", appPath}));
  // Shown and logged lines carry REDACTED (the tool's own output is shown as it is).
  EXPECT_THAT(r.out, HasSubstr("Command : \n codesign sign " + fingerprint));
  EXPECT_THAT(r.out, HasSubstr("Command : \n codesign addtoken mac key REDACTED \n"));
  const std::string logText = log();
  EXPECT_THAT(logText, HasSubstr(" REDACTED"));
  EXPECT_THAT(logText, Not(HasSubstr("test-api-key")));
  // The password as it stands and as the shell-character removal leaves it.
  EXPECT_THAT(logText, Not(HasSubstr("s3cr")));
  EXPECT_THAT(r.out, Not(HasSubstr("s3cr")));
  // envCommand is quiet: no Command lines on the console for it.
  EXPECT_THAT(r.out, Not(HasSubstr("codesign env")));
  ASSERT_EQ(metadataSent().size(), 1u);
  EXPECT_FALSE(metadataSent()[0].second.contains("digest_algorithm"));

  // A failing token removal fails the file; a failing main command does too.
  for (const char* failing : {"removetoken", "sign"}) {
    SCOPED_TRACE(failing);
    fake->reset();
    config(baseConfig());
    keypairRoutes("mac key");
    control(json::array({{{"when", failing}, {"exit", 1}}, {{"exit", 0}}}));
    const auto f = sigil({"sign", "-t", "codesign", "-k", "mac key", "--corvane-ctk-cli-path", "/x",
                          "--exit-non-zero-on-fail", "-i", appPath});
    EXPECT_EQ(f.exitStatus, 1);
    EXPECT_EQ(f.err, "\n");
  }
  // Where the signing clients' program comes from.
  const fs::path appDir = dir.path() / "Apps" / "Corvane QVK Signing Clients.app";
  // The folder alone is created, without the program in it. The rows that expect this path
  // therefore show that the application folder is checked, not the program.
  fs::create_directories(appDir);
  const std::string program = appDir.string() + "/Contents/MacOS/Corvane QVK Signing Clients";
  struct Row {
    std::vector<std::string> flags;
    std::string cli;  // the path the tool received; empty: the run fails with `error`
    std::string error;
  };
  // The application path wins when both flags are given. A program path is passed on as it stands,
  // and a missing application folder ends the run with status 1.
  const std::vector<Row> rows = {
      {{"--corvane-ctk-app-path", appDir.string()}, program, ""},
      {{"--corvane-ctk-app-path", appDir.string(), "--corvane-ctk-cli-path", "/x"}, program, ""},
      {{"--corvane-ctk-cli-path", "/not/checked"}, "/not/checked", ""},
      {{"--corvane-ctk-app-path", "/nowhere.app"}, "", "/nowhere.app file does not exist"},
      // The application is searched in /Applications first, which this machine lacks.
      {{}, "", "open /Applications: "},
  };
  control(json::array({{{"exit", 0}}}));
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.flags));
    fs::remove(toolLogPath());
    std::vector<std::string> args = {"sign", "-t", "productsign", "-k", "mac key", "-i", appPath};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    json cfg = baseConfig();
    cfg["toolToExtensionMapping"]["productsign"] = {".app"};
    // The copy brings the whole codesign chain, and its later commands still start codesign. The
    // environment command is replaced so that it runs as productsign and carries the program path
    // as its one argument after env.
    cfg["productsign"] = cfg["codesign"];
    cfg["productsign"]["envCommand"] = "productsign env \"{{.corvaneCtkCliPath}}\"";
    fake->reset();
    config(cfg);
    keypairRoutes("mac key");
    const auto p = sigil(args);
    if (row.error.empty()) {
      ASSERT_EQ(p.exitStatus, 0) << p.err;
      EXPECT_EQ(toolRuns().at(0)["argv"][1], row.cli);
    } else {
      EXPECT_EQ(p.exitStatus, 1);
      EXPECT_THAT(p.err, HasSubstr("Error when executing envCommand on file " + appPath + " - " +
                                   row.error));
      // The failure comes while the environment command is prepared, so neither it nor a later
      // command starts.
      EXPECT_THAT(toolRuns(), IsEmpty());
    }
  }
  (void)app;
}

}  // namespace
}  // namespace keyvera::tests::sign
