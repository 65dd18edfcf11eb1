// The `sign` group, which also signs when run itself.
#include "cli/command/sign/sign.hpp"

#include <memory>

#include "base/error.hpp"
#include "cli/args.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/sign/intoto/intoto.hpp"

namespace keyvera::cli::command::sign {

namespace {

// Adjacent literals join without a separator, so each piece has to carry its own trailing space or
// line break.
constexpr const char* kLong =
    "Sign using a keypair or certificate fingerprint or identity(for apple codesign and "
    "productsign). If the input is a folder, this command will parse and sign all files in that "
    "folder.\n"
    "\t\t\t\t\t  For Apple codesign and productsign sign using certificate identity.\n"
    "Prerequisites :\n"
    "1) Executables must be present in $path variable of the OS for all tools to be used for "
    "signing.\n"
    "2) PKCS11 config file is mandatory for jarsigner, apksigner, and jsign.\n"
    "3) Provide either keypair alias or certificate fingerprint for signing.\n"
    "4) For Apple codesign and productsign, \"Corvane QVK Signing Clients.app\" should be "
    "installed and required keys be syncked to token. Follow the guidelines as shown in online "
    "documentation.\n"
    "\n"
    "Configuration :\n"
    "The default tool used for signing will be based on the OS. For example, signtool will be "
    "used on windows and jsign will be used for other OS's for Authenticode signing.\n"
    "Signature algorithm can be configured by using the --sigalg option (applied based on "
    "available options provided by the tool used for signing).\n"
    "Digest algorithm can be configured by using the --digalg option (applied based on available "
    "options provided by the tool used for signing).\n"
    "If a specific kind of file needs to be signed, use the --tool option (eg : --tool apksigner "
    "will only sign *.apk file).\n"
    "--input can be a file or folder\n"
    "Minimum SDK version supported for APK signer is 18.";

// Each doubled backslash gives a single one in the text shown, as in the Windows certificate path.
constexpr const char* kExample =
    "sigil sign --fingerprint {{cert--fingerprint}} --config-file {{pkcs11configfilepath}} "
    "--input <path to the file or folder>\n"
    "sigil sign --keypair-alias {{keypair-friendly-name}} --certificate "
    "C:\\{{somepath}}\\{{some_cert_file}} --config-file {{pkcs11configfilepath}} --input <path to "
    "the file or folder>\n"
    "sigil sign --tool osslsigncode --keypair-alias=<keypair-alias> --pkcs11-module <path to qvk "
    "pkcs11 library> --openssl-pkcs11-engine <path to openssl pkcs11 engine> --input <path to the "
    "file or folder>\n"
    "sigil-mac-x64 sign --tool codesign --keypair-alias {{keypair-friendly-name}} --input <path "
    "to the file or folder>\n"
    "sigil-mac-x64 sign --tool productsign --keypair-alias {{keypair-friendly-name}} --input "
    "<path to the file or folder>";

// The run works on a copy: it fills in the downloaded certificate and the identity.
void runSign(Context& ctx, SignatureOpts opts) {
  // Both checks run before the configuration is fetched or a file is looked for, and a missing
  // input is reported ahead of a missing key.
  if (opts.Input.empty()) {
    throw base::Error("Sorry there is no input File or Folder given");
  }
  // A certificate file does not count here: --certificate with --input alone is refused, because
  // one of alias, fingerprint or identity must say which key signs.
  if (opts.KeypairAlias.empty() && opts.CertSha1.empty() && opts.identity.empty()) {
    throw base::Error(
        "Atleast one of keypair Alias, Certificate fingerprint or identity(for apple codesign and "
        "productsign) needs to be provided");
  }
  // kSignCommand picks the signing command line for each file. It also allows the token steps for
  // codesign and productsign, and it leaves quiet without effect, since the run heeds that for
  // kVerifyCommand.
  executeSignCommandWithArgs(kSignCommand, ctx, opts);
}

// Ties each flag to a field of o by address, so o must stay in place until the flags have been
// parsed. The defaults given here, not the initializers in SignatureOpts, are what a sign run
// sees: Timestamp starts as false in the struct but is true for sign. The fields quiet and
// downloadedCertFilePath have no flag here.
void bindSignFlags(cmdline::FlagSet& f, SignatureOpts& o) {
  f.StringVarP(&o.Tool, "tool", "t", "",
               "Specify the tool to use for signing (leave it blank to sign with the default "
               "signing tool based on the file extension).");
  f.StringVarP(&o.Input, "input", "i", "",
               "Provide the path to the file or folder to be signed. If you specify a folder, all "
               "files inside the folder will be signed.");
  f.StringVarP(&o.SigAlg, "sigalg", "s", "",
               "Specify the signature algorithm to use (default based on the tool used for "
               "signing)");
  f.StringVarP(&o.DigAlg, "digalg", "d", "",
               "Specify the digest algorithm to use for signing (default based on the tool used "
               "for signing)");
  // A fingerprint satisfies the key check in runSign and also keeps the run from downloading the
  // default certificate.
  f.StringVarP(&o.CertSha1, "fingerprint", "f", "",
               "Provide the fingerprint of the certificate to be used for signing (for Apple "
               "codesign and productsign, after the key added to token)");
  // Given without a fingerprint or certificate file, the alias makes the run download its default
  // certificate. With codesign or productsign it also turns on the token steps.
  f.StringVarP(&o.KeypairAlias, "keypair-alias", "k", "",
               "Provide the keypair alias to be used for signing");
  // Its effect in the run is to suppress the default download; it does not replace the alias,
  // fingerprint or identity that runSign asks for.
  f.StringVar(&o.CertFile, "certificate", "",
              "Provide the path of the certificate to be used for signing.");
  f.StringVar(&o.ConfigFile, "config-file", "",
              "Provide the path to the PKCS11 configuration file.");
  f.StringVar(&o.pkcs11Module, "pkcs11-module", "",
              "Provide the absolute path to the Keyvera PKCS11 library.");
  f.StringVar(&o.opensslPkcs11EnginePath, "openssl-pkcs11-engine", "",
              "Provide the path to the OpenSSL PKCS11 engine (This flag only applies to "
              "osslsigncode)");
  f.StringVar(&o.entitlementsFilePath, "entitlements-file-path", "",
              "Specify the entitlements file path. (This flag only applies to Apple codesign)");
  // An identity is enough for runSign by itself, and without an alias the run then adds and
  // removes no token.
  f.StringVar(&o.identity, "identity", "",
              "Specify identity of the apple developer or installer certificate that you will use "
              "to sign with. (This flag only applies to Apple codesign and productsign, after the "
              "key is added to token)");
  f.StringVar(&o.corvaneCtkAppPath, "corvane-ctk-app-path", "",
              "Provide the path to Corvane QVK Signing Clients.app (This flag only applies to "
              "Apple codesign and productsign)");
  f.StringVar(&o.corvaneCtkCliPath, "corvane-ctk-cli-path", "",
              "Provide the path to Corvane QVK Signing Clients.app's CLI. (This flag only applies "
              "to Apple codesign and productsign)");
  f.StringVar(&o.keychainPath, "keychain-path", "",
              "Provide the path to Keychain (This flag only applies to Apple productsign)");
  f.BoolVar(&o.force, "force", true,
            "replace existing signatures (This flag only applies to Apple codesign)");
  f.BoolVar(&o.deep, "deep", true,
            "Sign all internal frameworks and plugins (This flag only applies to Apple codesign)");
  f.BoolVar(&o.dryrun, "dryrun", false,
            "Verify if the file can be signed without actually signing it (This flag only applies "
            "to Apple codesign)");
  f.StringVar(&o.preserveMetadata, "preserve-metadata", "",
              "Preserve metadata (This flag only applies to Apple codesign)");
  // This value is also what the metadata reports as the timestamp, except for apksigner. Whether
  // it is reported at all is decided by --timestamp-flag.
  f.BoolVar(&o.Timestamp, "timestamp", true, "Enable or disable timestamp.");
  f.BoolVarP(&o.VerboseLogging, "verbose", "v", false, "Enable verbose logging for signing.");
  // Master switch for the metadata flags below: GenerateMetaDataUpdate fills a member when both
  // this and the member's own flag are true. With this false, file-name left at true still sends
  // no file name.
  f.BoolVar(&o.allMetadata, "all-metadata", true, "Capture all signature metadata.");
  f.BoolVar(&o.fileName, "file-name", true,
            "Capture the file name in the signature metadata. Leave blank to capture by default.");
  f.BoolVar(&o.fileLocation, "file-location", true,
            "Capture the file location in the signature metadata. Leave blank to capture by "
            "default.");
  f.BoolVar(&o.signingTool, "signing-tool", true,
            "Capture the signing tool in the signature metadata. Leave blank to capture by "
            "default.");
  f.BoolVar(&o.timestampMetaData, "timestamp-flag", true,
            "Capture the timestamp in the signature metadata. Leave blank to capture by default.");
  // Even when true, the URL is sent only if the configuration has a defaultTimestampURL and the
  // tool is not apksigner.
  f.BoolVar(&o.tsaUrl, "tsa-url", true,
            "Capture the timestamp (TSA) URL in the signature metadata. Leave blank to capture by "
            "default.");
  f.BoolVar(&o.digestAlgorithm, "digest-algorithm", true,
            "Capture the digest algorithm in the signature metadata. Leave blank to capture by "
            "default.");
  f.BoolVar(&o.checksumBeforeSigning, "checksum-before-signing", true,
            "Capture the checksum of file in the signature metadata before signing the file.");
  // Controls whether the value is sent, not whether it is computed: GenerateMetaDataUpdate reads
  // the file for its checksum in either case.
  f.BoolVar(&o.checksumAfterSigning, "checksum-after-signing", true,
            "Capture the checksum of file in the signature metadata after signing the file.");
  // Files handled before the failing one keep their signatures. The flag does not affect the exit
  // status, which needs --exit-non-zero-on-fail as well.
  f.BoolVar(&o.failfast, "failfast", false,
            "Stops bulk signing immediately upon encountering the first file that cannot be "
            "signed");
  // Checked once after the loop, so it reports a failure without cutting the run short. When
  // false, a file whose tool failed shows up in the output but not in the status.
  f.BoolVar(&o.exitNonZeroOnFail, "exit-non-zero-on-fail", false,
            "Returns a non-zero status if any files fail to be signed during bulk signing.");
}

// Adds the flag binding of sign to the record that verify and remove share. It must not gain
// fields of its own: runSign takes a SignatureOpts by value, so the copy would drop them.
struct SignOptions : SignatureOpts {
  void Bind(cmdline::FlagSet& flags) { bindSignFlags(flags, *this); }
};

}  // namespace

// Builds the command with its subcommands and hands ownership to the caller. The handler keeps a
// reference to ctx, so ctx must outlive the command.
std::unique_ptr<cmdline::Command> NewSignCommand(Context& ctx) {
  // One positional argument is accepted but its value is not used; the file or folder comes from
  // --input.
  auto cmd = NewVerbCommand<SignOptions>(
      {.use = "sign",
       .aliases = {"signature"},
       .shortText = "Sign/verify/remove Signature",
       .longText = kLong,
       .example = kExample},
      RequiresMaxArgs(1), [&ctx](SignOptions& opts, const Args&) { runSign(ctx, opts); });
  cmd->AddCommand(newVerifyCommand(ctx), newRemoveCommand(ctx));
  cmd->AddCommand(intoto::SignUsingIntoto(ctx));
  cmd->AddCommand(newHashSignCommand(ctx), newHashVerifyCommand(ctx));
  return cmd;
}

}  // namespace keyvera::cli::command::sign
