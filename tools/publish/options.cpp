/*
 * Turns the argument vector into a CommandLine in two stages. The first reads from left to right,
 * storing values and noting which options appeared; the second checks that those options fit
 * together, and runs only when reading met no error and no help request. A non-empty error text is
 * the stop signal that both stages share, so a method reports failure by setting it. The help text
 * at the end is kept by hand and has to follow changes to options and bounds.
 */
#include "tools/publish/options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>
#include <string_view>
#include <tuple>

namespace varnelo::publish {

namespace {

// Reads the arguments one by one into a CommandLine; the first error ends
// the reading.
class CommandLineReader {
 public:
  explicit CommandLineReader(const std::vector<std::string>& args) : args_(args) {}

  CommandLine Read() {
    // The loop has no increment of its own: next_ already points past the current argument when
    // ReadArgument runs, and options that take values move it further.
    for (next_ = 0; next_ < args_.size() && Ok();) ReadArgument(args_[next_++]);
    // A help request skips this check, so `--help` works without the otherwise required options.
    if (Ok() && !options().help) CheckTheCombination();
    return result_;
  }

 private:
  Options& options() { return result_.options; }
  bool Ok() const { return result_.error.empty(); }

  void ReadArgument(const std::string& argument) {
    if (argument == "-h" || argument == "--help") {
      options().help = true;
      return;
    }
    // Counts repeated options too, unlike the set given_. Values taken by an option never pass
    // through here, so `--make-patch a b c` counts as one.
    ++options_given_;
    std::string name = argument;
    std::optional<std::string> inline_value;  // of "--name=value"
    // Only the first "=" splits, so `--order=a=b` has the value "a=b". An argument without leading
    // dashes, such as `a=b`, stays whole. The value must be copied before resize cuts it off.
    if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      inline_value = name.substr(eq + 1);
      name.resize(eq);
    }
    // Stored after the split, so `--jobs=4` and `--jobs 4` are both recorded as "--jobs" and later
    // lookups need one spelling.
    given_.insert(name);
    // The switches take no value: `--refresh=yes` matches none of these branches, is refused by
    // ReadValueOption too, and ends as an unknown argument.
    if (name == "--unsigned" && !inline_value) {
      options().unsigned_list = true;
    } else if (name == "--refresh" && !inline_value) {
      options().refresh = true;
    } else if ((name == "--make-patch" || name == "--apply-patch") && !inline_value) {
      ReadPatchCommand(name);
    } else if (!ReadValueOption(name, inline_value)) {
      result_.error = "unknown argument \"" + argument + "\"";
    }
  }

  // False when `name` is no option that takes a value.
  bool ReadValueOption(const std::string& name, const std::optional<std::string>& inline_value) {
    // At most one of these two pointers gets set; both staying null marks a numeric option. The
    // name is settled before a value is taken, so an unknown name never consumes the argument
    // after it.
    std::string* text = nullptr;
    std::optional<std::string>* optional_text = nullptr;
    if (name == "--product") {
      // The flag records that the option appeared, which the string alone can't tell: it separates
      // "is required" from "an empty path was given".
      text = &options().product, product_given_ = true;
    } else if (name == "--repository") {
      text = &options().repository, repository_given_ = true;
    } else if (name == "--seven-zip-dll") {
      text = &options().seven_zip_dll, dll_given_ = true;
    } else if (name == "--order") {
      optional_text = &options().order_file;
    } else if (name == "--signing-key") {
      optional_text = &options().signing_key;
    } else if (name == "--rotate-to") {
      optional_text = &options().rotate_to;
    } else if (name == "--new-signing-key") {
      optional_text = &options().new_signing_key;
    } else if (name == "--remote-name") {
      optional_text = &options().remote_name_of;
    } else if (name == "--decode-remote-name") {
      optional_text = &options().path_of_remote_name;
    } else if (name != "--jobs" && name != "--patch-history" && name != "--patch-memory" &&
               name != "--expires-in") {
      // Names that pass this test without a pointer are exactly the four that ReadNumber knows. A
      // new numeric option needs an entry in both places, or it would be read as --patch-memory.
      return false;
    }
    const std::optional<std::string> value = TakeValue(name, inline_value);
    // The name was known, so the answer is still true; false would make the caller replace the
    // "needs a value" error with "unknown argument".
    if (!value) return true;
    // Assignment overwrites, so the last of several equal options wins: `--order a --order b`
    // keeps "b".
    if (text != nullptr) {
      *text = *value;
    } else if (optional_text != nullptr) {
      *optional_text = *value;
    } else {
      ReadNumber(name, *value);
    }
    return true;
  }

  // The three paths that follow a patch command.
  void ReadPatchCommand(const std::string& name) {
    // Set before the paths are read, so that CheckOptionsThatWorkAlone recognises the command
    // later.
    options().patch_command =
        name == "--make-patch" ? PatchCommand::kMake : PatchCommand::kApply;
    options().patch_paths.clear();
    // The paths are taken as they stand, even when they look like options: in `--make-patch old
    // new --jobs` the output path is "--jobs". Running out of arguments ends the loop early and
    // leads to the error below.
    while (options().patch_paths.size() < 3 && next_ < args_.size()) {
      options().patch_paths.push_back(args_[next_++]);
    }
    if (options().patch_paths.size() < 3) {
      result_.error = name + (name == "--make-patch" ? " needs three paths: OLD NEW OUT"
                                                     : " needs three paths: OLD PATCH OUT");
    }
  }

  // The option's value: after "=", or the next argument.
  std::optional<std::string> TakeValue(const std::string& name,
                                       const std::optional<std::string>& inline_value) {
    // `--order=` yields a present but empty string, not nullopt, and leaves the next argument
    // alone. Emptiness is judged later, by the combination checks or by ReadNumber.
    if (inline_value) return inline_value;
    // The next argument is taken even if it looks like an option: `--order --jobs 4` makes
    // "--jobs" the order file, and "4" is then refused as an unknown argument.
    if (next_ < args_.size()) return args_[next_++];
    result_.error = name + " needs a value";
    return std::nullopt;
  }

  // The value of a numeric option, within its bounds.
  void ReadNumber(const std::string& name, const std::string& text) {
    // Picks the field to fill and its inclusive bounds by name; the last case, without a test, is
    // --patch-memory. The branches must share one tuple type, so every target here is a field of
    // the same type as the bounds.
    const auto& [target, low, high] =
        name == "--jobs"            ? std::tuple{&options().jobs, 1u, 256u}
        : name == "--patch-history" ? std::tuple{&options().patch_history, 0u, 1000u}
        : name == "--expires-in"    ? std::tuple{&options().expires_in_days, 0u, 3650u}
                                    : std::tuple{&options().patch_memory_mib, 16u, 1048576u};
    unsigned number = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, number);
    // The whole text must be a number: for "12k" parsing stops at the "k", so ptr differs from
    // end. Empty text, a sign or a leading blank fails at once, and a value too large for unsigned
    // sets ec instead of wrapping round.
    if (ec != std::errc() || ptr != end || number < low || number > high) {
      result_.error = name + " needs a number from " + std::to_string(low) + " to " +
                      std::to_string(high) + ", not \"" + text + "\"";
      // Leaves the field at its previous value; the error ends the reading anyway.
      return;
    }
    *target = number;
  }

  // The set has the default ordering, which can't look up a string_view directly, hence the
  // temporary string.
  bool Given(std::string_view name) const { return given_.count(std::string(name)) != 0; }

  // Chooses the rules by command, and the order counts: stand-alone commands and --refresh must be
  // sorted out before the publishing rules, which would demand --product and --seven-zip-dll of
  // them.
  void CheckTheCombination() {
    if (CheckOptionsThatWorkAlone()) return;
    // This branch needs no test for --unsigned, since the list of allowed options in
    // CheckRefreshOptions already refuses it.
    if (options().refresh) {
      CheckRefreshOptions();
    } else if (options().signing_key && options().unsigned_list) {
      result_.error = "--signing-key and --unsigned exclude each other";
    } else if (HasEmptyKeyPath()) {
      result_.error = "an empty path was given";
    } else if (options().rotate_to && !options().signing_key) {
      result_.error = "--rotate-to needs --signing-key: the backup key that signs the key rotation";
    } else if (Given("--expires-in") && !options().signing_key) {
      result_.error = "--expires-in needs --signing-key: only a signed list gets a timestamp";
    } else {
      CheckPublishingOptions();
    }
  }

  // An option that was not given is no fault here; only one that is present with an empty value
  // counts.
  bool HasEmptyKeyPath() {
    return (options().signing_key && options().signing_key->empty()) ||
           (options().rotate_to && options().rotate_to->empty());
  }

  // A refresh signs a new timestamp for the list already served: what
  // would change the list has no place in it.
  void CheckRefreshOptions() {
    // Compared with the names in given_, which have lost their "=value" part. An option that a
    // refresh should accept has to be added here and to the message below.
    static constexpr std::array<std::string_view, 5> kAllowed = {
        "--refresh", "--repository", "--signing-key", "--expires-in", "--rotate-to"};
    // The set is sorted, so the message names the first offender by spelling, not by position:
    // `--refresh --unsigned --jobs 4` complains about "--jobs".
    for (const std::string& name : given_) {
      if (std::find(kAllowed.begin(), kAllowed.end(), name) == kAllowed.end()) {
        result_.error =
            "--refresh takes no other option than --repository, --signing-key, --expires-in "
            "and --rotate-to, not " + name;
        return;
      }
    }
    if (!repository_given_) {
      result_.error = "--refresh needs --repository";
    } else if (!options().signing_key) {
      result_.error = "--refresh needs --signing-key: the timestamp is signed";
    } else if (options().repository.empty() || HasEmptyKeyPath()) {
      result_.error = "an empty path was given";
    }
  }

  // True when one of the options that do one thing alone was given: it is
  // then checked, and nothing else is.
  bool CheckOptionsThatWorkAlone() {
    if (options().patch_command != PatchCommand::kNone) {
      // The command itself is the one option counted. In `--jobs 2 --make-patch a b c` the count
      // is 2, so the line is refused.
      if (options_given_ != 1) {
        result_.error = "--make-patch and --apply-patch take no other option";
      } else {
        for (const std::string& path : options().patch_paths) {
          if (path.empty()) result_.error = "an empty path was given";
        }
      }
      return true;
    }
    // Goes through pointers to the optionals, so nothing is copied. The first one present decides:
    // with both --new-signing-key and --remote-name, the count of 2 gives an error that names
    // --new-signing-key.
    for (const auto& [given, option, empty_error] :
         {std::tuple{&options().new_signing_key, "--new-signing-key", "an empty path was given"},
          std::tuple{&options().remote_name_of, "--remote-name", "an empty path was given"},
          std::tuple{&options().path_of_remote_name, "--decode-remote-name",
                     "an empty name was given"}}) {
      // `given` is itself a pointer that is never null; the single dereference asks whether the
      // optional holds a value.
      if (!*given) continue;
      if (options_given_ != 1) {
        result_.error = std::string(option) + " takes no other option";
      } else if ((*given)->empty()) {
        result_.error = empty_error;
      }
      // True even when the option is in order, since it means "handled": going on would ask for
      // --product.
      return true;
    }
    return false;
  }

  // Works in two passes, so a missing option is reported before an empty one: `--product=
  // --repository R` gets "--seven-zip-dll is required", not the complaint about the empty path.
  void CheckPublishingOptions() {
    for (const auto& [given, option] :
         {std::pair{product_given_, "--product"}, std::pair{repository_given_, "--repository"},
          std::pair{dll_given_, "--seven-zip-dll"}}) {
      if (!given) {
        result_.error = std::string(option) + " is required";
        return;
      }
    }
    // All three were given by now, so an empty string here can only come from an empty value on
    // the command line.
    for (const std::string* path :
         {&options().product, &options().repository, &options().seven_zip_dll}) {
      if (path->empty()) {
        result_.error = "an empty path was given";
        return;
      }
    }
  }

  // A reference, not a copy: the vector must outlive the reader. ParseCommandLine keeps to this by
  // using the reader within a single expression.
  const std::vector<std::string>& args_;
  // Index of the first argument not yet consumed; ReadArgument's helpers advance it when they take
  // values.
  size_t next_ = 0;
  CommandLine result_;
  // The commands that work alone require this to be exactly 1.
  size_t options_given_ = 0;  // other than --help
  std::set<std::string> given_;  // the options' names, other than --help
  // These three flags are set when the option's name is seen, whatever its value.
  bool product_given_ = false;
  bool repository_given_ = false;
  bool dll_given_ = false;
};

}  // namespace

// Builds a fresh reader for each call, so no state carries over; Read returns a copy of the
// result, which doesn't depend on the reader's lifetime.
CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  return CommandLineReader(args).Read();
}

// A raw string literal, so backslashes as in log\files.msgpack print as written. The text must not
// contain a closing parenthesis directly followed by a double quote, which would end the literal.
// Limits stated here, such as 3650 days, repeat those in ReadNumber and have to be changed
// together with them.
std::string HelpText() {
  return R"(Usage: varnelo-publish --product DIR --repository DIR --seven-zip-dll PATH
                       [--signing-key KEY [--expires-in DAYS] [--rotate-to NEWKEY]
                        | --unsigned] [--order FILE] [--jobs N]
                       [--patch-history N] [--patch-memory MIB]
       varnelo-publish --refresh --repository DIR --signing-key KEY
                       [--expires-in DAYS] [--rotate-to NEWKEY]
       varnelo-publish --new-signing-key KEY
       varnelo-publish --remote-name PATH | --decode-remote-name NAME
       varnelo-publish --make-patch OLD NEW OUT | --apply-patch OLD PATCH OUT

Publishes a product for the Varnelo installer. Writes into DIR/upload/ZOLMAR/
of the repository, so that a web server whose document root is the repository
folder serves what the installer fetches:

  - for every file below the product folder, a 7z archive that holds the file
    under its own name, stored under the remote name of its relative path;
  - 7z.dll, copied from PATH under its plain name;
  - packs/<SHA-256>.pack: the archive pack (every listed file's archive, in
    list order) and the patch pack (patches to each listed file from its other
    versions in the last --patch-history releases: 7z archives of one item,
    "patch", holding a raw binary patch; none when there is no patch);
  - packs/<SHA-256 of the list>.index: where each archive and patch lies in
    the two packs (format/pack_index.h), signed like the list;
  - the file list (remote name of log\files.msgpack): each relative path with
    the MD5 text of its content. It is written after them, and atomically,
    so that the server never serves a list whose archives, packs and index
    are not all there.
    With --signing-key it also carries the time of publication (always later
    than the previous list's) and the maker's signature over both, which an
    installer built with VARNELO_LIST_PUBLIC_KEY requires;
  - with --signing-key, the list's timestamp (remote name of
    log\files.timestamp), written after the list, atomically: the list's
    SHA-256, a version one more than the last timestamp's, an expiry, the
    newest key rotation, and the signature of the list's key. Installers
    built with VARNELO_LIST_PUBLIC_KEY refuse a list whose timestamp has
    expired: refresh it daily (--refresh). An unsigned publication removes
    a served timestamp.

Files whose content has not changed since the last publication keep their
archive. The publisher's own records are kept in DIR/.varnelo-publish/, never
served: the last releases' lists (history), the archive of every file version
they hold (versions/), the patches made (patches/), which a later release
reuses, and the last timestamp's version with the newest key rotation
(timestamp). After the list and its timestamp are written, packs and indexes
that no kept release names are removed, and so are versions and patches no
longer needed.

Options:
  --product DIR         the product folder, as it is to appear below the
                        install folder
  --repository DIR      the repository root (created when missing)
  --seven-zip-dll PATH  the 7z.dll to serve; the installer checks its SHA-256
  --order FILE          relative paths (one a line, "\" or "/" between names,
                        "#" starts a comment line) that come first in the list,
                        in this order; the other files follow sorted by path
  --jobs N              archives and patches made at once (default: one per
                        processor)
  --patch-history N     patches from the file versions of the N releases
                        before this one; the packs of the last N releases,
                        this one included, stay served (default 10; 0: no
                        patches, and only this release's packs)
  --patch-memory MIB    what the patch makers may hold at once (default
                        1024); a file that needs more gets no patch (about
                        5 bytes per old byte plus twice the new file)
  --signing-key KEY     sign the list with the ECDSA P-256 private key in the
                        PEM file KEY (SEC1 "EC PRIVATE KEY" or PKCS#8
                        "PRIVATE KEY", unencrypted); keep KEY outside the
                        product and the repository
  --expires-in DAYS     with --signing-key: the timestamp expires DAYS days
                        from now (default 7, at most 3650; 0: at once, which
                        installers refuse: for tests and demonstrations)
  --rotate-to NEWKEY    with --signing-key, which is then the maker's backup
                        key: make the key in the PEM file NEWKEY (kept like
                        KEY) the signing key from now on. The key rotation,
                        signed by the backup key, goes into this timestamp
                        and every later one; after it, only NEWKEY and the
                        backup key may sign (other keys are refused)
  --refresh             only sign a new timestamp (the next version, a new
                        expiry) for the signed list the repository serves,
                        changing nothing else, and print its version and
                        expiry; takes --repository, --signing-key,
                        --expires-in and --rotate-to only. Run it daily from
                        a scheduler, so that the served list never expires
  --unsigned            publish an unsigned list into a repository whose
                        current list is signed (refused without it); signed
                        installers will refuse that list
  --new-signing-key KEY only make a new P-256 private key in the new file KEY
                        (mode 0600; an existing file is never replaced), and
                        print its public key as the one line of Base64 that
                        VARNELO_LIST_PUBLIC_KEY takes; publishes nothing
  --remote-name PATH    only print the name under which the repository
                        serves the relative path PATH (UTF-8, "\" between
                        names, as in the list: 'log\files.msgpack' is the
                        list's own); publishes nothing
  --decode-remote-name NAME
                        only print the relative path whose remote name is
                        NAME, for reading a server's log; refused (exit 1)
                        for a name that is no path's, such as 7z.dll
  --make-patch OLD NEW OUT
                        only write into OUT the raw binary patch that makes
                        the file NEW from the file OLD; exit 1 when the
                        files are too large for the maker's memory
  --apply-patch OLD PATCH OUT
                        only write into OUT the file that the raw patch
                        PATCH makes from OLD, after checking that OLD is the
                        patch's old file, and check OUT's SHA-256
  -h, --help            this text

Refused, with nothing published: names Windows cannot hold (characters below
0x20, any of <>:"/\|?*, a final dot or blank, device names such as CON or
NUL), names that differ only in letter case, relative paths whose remote
names would pass 255 characters (above 189 UTF-8 bytes), names that are not UTF-8, files that cannot be read, and names of the
installer's own files (log and everything below it, 7z.dll at the top, and
files.msgpack or files.msgpack.tmp in any folder).

Needs 7zz (Debian package 7zip) on PATH. Exit status: 0 when published (or
refreshed), 1 when refused or failed, 2 for a usage error.
)";
}

}  // namespace varnelo::publish
