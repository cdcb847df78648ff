/*
 * Turns argv into an Options and refuses command lines that cannot be used, with a one-line reason
 * for the caller to print. parse_options runs getopt_long over the short letters and kLongOptions,
 * checks each value as it arrives through the small parsers above it, and takes the words that are
 * left as paths. Rules that involve several options wait until the loop has ended, so the order of
 * the options does not matter to them. The number of workers is filled in last, from the cores
 * this process may use. getopt keeps its position in globals, so parsing is meant to run once per
 * process.
 */
#include "options.h"

#include <getopt.h>
#include <sched.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace daxi::host {
namespace {

// Printed verbatim by help_text. It repeats defaults, such as the 30 seconds of
// Options::timeout_seconds, and the option names in kLongOptions, so a change there has to be made
// here as well.
const char kHelp[] =
    R"(Usage: daxi-extract [OPTION]... PATH...
       daxi-extract [OPTION]... --stdin [-0]

Prints the metadata attributes of media files, as the plug-in daxiidx_parser.so gives them, one
JSON object per file on standard output (JSON Lines), in input order.

Folders are walked recursively in name order; symbolic links to folders are followed, each folder
at most once, and loops and unreadable folders are reported.

Input:
      --stdin           read file paths from standard input, one a line (folders not walked)
  -0, --null            with --stdin: paths are separated by NUL bytes instead of newlines
      --shard K/N       process only slice K (1..N) of N; the N slices together cover the input
                        exactly once, decided by a hash of each path

Plug-in:
      --plugin FILE     the plug-in to load (default: daxiidx_parser.so beside the program)
      --config FILE     JSON object handed to every call (default: {})

Workers:
  -j, --jobs N          worker processes (default: one per available core)
      --timeout SECS    give up on a file after SECS seconds, 0 for never (default: 30)
      --max-memory MB   address-space limit of each worker, libraries included (default: none)
      --read-root PATH  with --stdin: a file or folder the workers may read (repeatable);
                        without it they may read any file, with a warning
      --no-sandbox      do not confine the workers (by default: only the listed system calls,
                        reads only beneath the given paths, no writes, network or new processes)
      --debug-sandbox   name each call the sandbox refuses on stderr (it is still refused)

Output:
      --pretty          indented JSON, one object after another
      --format FORMAT   json (default) or table, a fixed-width view of the common attributes
  -q, --quiet           no progress line (shown when stderr is a terminal and stdout is not), no
                        summary, no copy of the plug-in's syslog lines on stderr
  -h, --help            show this text

Each object has "path" and either "result" (what GetMeta returned: 1 success, 0 failure) with
"attributes" (what it wrote) and "log" (the syslog lines it wrote for that file, when any), or
"error" (an exception's text, a worker killed by a signal, a timeout, a file or folder that could
not be read). A path that is not valid UTF-8 also comes as "path_base64", its exact bytes;
every text is made valid UTF-8 (invalid bytes become U+FFFD).

Exit status: 0 when every file gave result 1, 1 when any did not, 2 for a usage error or a
plug-in or configuration that could not be loaded.
)";

// Counts the cores in this process's affinity mask, not those of the machine: started under a mask
// of 2 cores on a 16-core host, it gives 2. A failed call gives 1, so the result is at least 1.
unsigned available_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return 1;
}

bool parse_unsigned(const char* text, unsigned long* value) {
  // strtoul itself would skip leading blanks and accept a sign, turning "-1" into a huge number.
  // Requiring a digit first refuses those and the empty string.
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  // strtoul reports overflow only through errno, which it leaves alone on success, so an older
  // error has to be cleared first.
  errno = 0;
  *value = std::strtoul(text, &end, 10);
  // Text after the digits, as in "8x", is refused. *value may have been written even when the
  // result is false, and range checks are left to the caller.
  return errno == 0 && *end == '\0';
}

// "2/4" gives index 2 and count 4. "0/4", "5/4", "3/" and "1/2/3" are refused, the last because
// "2/3" is not a plain number. *shard is written only on success, and the limit on n keeps both
// casts in range.
bool parse_shard(const std::string& text, Shard* shard) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  unsigned long k = 0;
  unsigned long n = 0;
  if (!parse_unsigned(text.substr(0, slash).c_str(), &k) ||
      !parse_unsigned(text.substr(slash + 1).c_str(), &n) || n == 0 || n > 1000000 || k < 1 ||
      k > n) {
    return false;
  }
  shard->index = static_cast<unsigned>(k);
  shard->count = static_cast<unsigned>(n);
  return true;
}

// getopt names a bad short option by its letter, a bad long one only by the word it stopped at.
std::string option_name(int letter, const char* word) {
  // Values from 256 up are the LongOnly codes and 0 stands for an unknown long option; neither is
  // a letter, so the word is shown instead. A missing value after --jobs is reported as "-j", the
  // letter both spellings share.
  if (letter > 0 && letter < 256) return std::string("-") + static_cast<char>(letter);
  return word;
}

// Starts above every character code, so these values can share one switch with the short letters,
// and option_name can tell the two apart.
enum LongOnly {
  kStdin = 256,
  kPlugin,
  kConfig,
  kTimeout,
  kMaxMemory,
  kPretty,
  kFormat,
  kShard,
  kNoSandbox,
  kReadRoot,
  kDebugSandbox
};

// A null flag pointer makes getopt_long return the last field, so a long option with a letter
// there lands in the same case as its short form. The all-zero entry ends the table and must stay
// last.
const option kLongOptions[] = {
    {"stdin", no_argument, nullptr, kStdin},
    {"null", no_argument, nullptr, '0'},
    {"plugin", required_argument, nullptr, kPlugin},
    {"config", required_argument, nullptr, kConfig},
    {"jobs", required_argument, nullptr, 'j'},
    {"timeout", required_argument, nullptr, kTimeout},
    {"max-memory", required_argument, nullptr, kMaxMemory},
    {"pretty", no_argument, nullptr, kPretty},
    {"format", required_argument, nullptr, kFormat},
    {"quiet", no_argument, nullptr, 'q'},
    {"shard", required_argument, nullptr, kShard},
    {"no-sandbox", no_argument, nullptr, kNoSandbox},
    {"read-root", required_argument, nullptr, kReadRoot},
    {"debug-sandbox", no_argument, nullptr, kDebugSandbox},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

const char* help_text() { return kHelp; }

// Expects *options to hold its defaults: only what the command line names is changed, and
// read_roots and paths are appended to. After a false return *options may be partly filled.
bool parse_options(int argc, char** argv, Options* options, std::string* error) {
  bool pretty = false;
  bool table = false;
  // Keeps getopt from printing messages of its own; the caller prints *error instead.
  opterr = 0;
  int c = 0;
  // The leading ':' in the letter list makes a missing value come back as ':' rather than '?',
  // which gives it a message of its own below.
  while ((c = getopt_long(argc, argv, ":0j:qh", kLongOptions, nullptr)) != -1) {
    // optarg is null for options that take no value.
    const std::string value = optarg != nullptr ? optarg : "";
    unsigned long number = 0;
    switch (c) {
      case kStdin:
        options->read_stdin = true;
        break;
      case '0':
        options->nul_separated = true;
        break;
      case kPlugin:
        options->plugin = value;
        break;
      case kConfig:
        options->config_file = value;
        break;
      case 'j':
        if (!parse_unsigned(value.c_str(), &number) || number < 1 || number > 4096) {
          *error = "-j wants a number of workers from 1 to 4096, not '" + value + "'";
          return false;
        }
        options->jobs = static_cast<unsigned>(number);
        break;
      case kTimeout: {
        char* end = nullptr;
        const double seconds = std::strtod(value.c_str(), &end);
        // strtod accepts "inf" and "nan", hence the finiteness test. An empty value needs its own
        // test, since end would then already point at the terminating NUL.
        if (value.empty() || *end != '\0' || !std::isfinite(seconds) || seconds < 0 ||
            seconds > 1e6) {
          *error = "--timeout wants seconds (0 for none), not '" + value + "'";
          return false;
        }
        options->timeout_seconds = seconds;
        break;
      }
      case kMaxMemory:
        // The upper bound of 2^30 MiB, which is 2^50 bytes, also keeps the cast to unsigned from
        // losing bits.
        if (!parse_unsigned(value.c_str(), &number) || number < 1 || number > (1ul << 30)) {
          *error = "--max-memory wants a size in MiB, not '" + value + "'";
          return false;
        }
        options->max_memory_mb = static_cast<unsigned>(number);
        break;
      case kPretty:
        pretty = true;
        break;
      case kFormat:
        if (value == "table") {
          table = true;
        } else if (value != "json") {
          *error = "--format is json or table, not '" + value + "'";
          return false;
        }
        break;
      case 'q':
        options->quiet = true;
        break;
      case kShard:
        if (!parse_shard(value, &options->shard)) {
          *error = "--shard wants K/N with 1 <= K <= N, not '" + value + "'";
          return false;
        }
        break;
      case kNoSandbox:
        options->sandbox = false;
        break;
      case kReadRoot:
        options->read_roots.push_back(value);
        break;
      case kDebugSandbox:
        options->debug_sandbox = true;
        break;
      // Returns before the checks after the loop, so --help works without a PATH. A bad option
      // that stands before it is still an error.
      case 'h':
        options->help = true;
        return true;
      case ':':
        *error = "option " + option_name(optopt, argv[optind - 1]) + " needs a value";
        return false;
      default:
        *error = "unknown option " + option_name(optopt, argv[optind - 1]);
        return false;
    }
  }
  // From optind on, argv holds the words that are not options, including those that follow "--".
  for (int i = optind; i < argc; ++i) options->paths.emplace_back(argv[i]);

  if (pretty && table) {
    *error = "--pretty is for JSON output, not --format table";
    return false;
  }
  options->format = table    ? OutputFormat::kTable
                    : pretty ? OutputFormat::kPrettyJson
                             : OutputFormat::kJsonLines;
  if (options->read_stdin && !options->paths.empty()) {
    *error = "give PATHs or --stdin, not both";
    return false;
  }
  if (!options->read_stdin && options->paths.empty()) {
    *error = "no PATH given (or --stdin)";
    return false;
  }
  if (options->nul_separated && !options->read_stdin) {
    *error = "-0 goes with --stdin";
    return false;
  }
  // Zero can only mean that -j was absent, because -j itself refuses 0.
  if (options->jobs == 0) options->jobs = available_cores();
  return true;
}

}  // namespace daxi::host
