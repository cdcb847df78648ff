/*
 * Turns the command line into an Options struct and refuses combinations that make no sense
 * together. The work has two phases: a getopt_long loop checks and stores each option by itself,
 * then a chain of checks compares what was collected, so the order in which options were typed
 * does not matter to those checks. Some modes leave that chain early, each with only the settings
 * it needs filled in. Failures travel as a false return with a text in *error; nothing is printed
 * here.
 */
#include "cli/options.h"

#include <getopt.h>
#include <sched.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "pool/kind.h"

namespace daxi::host {
namespace {

// A raw string, so line breaks and spacing reach the user exactly as they stand here. The limits
// it quotes are plain text, not taken from the code: the 1000000 seconds of --timeout, for one,
// must be changed here together with kMaxTimeoutSeconds.
const char kHelp[] =
    R"(Usage: daxi-extract [OPTION]... PATH...
       daxi-extract [OPTION]... --stdin [-0]

Prints the metadata attributes of media files, as the plug-in daxiidx_parser.so gives them, one
JSON object per file on standard output (JSON Lines), in input order.

Folders are walked recursively in name order; symbolic links to folders inside the roots are
followed, each folder at most once, links to folders outside them are not (the workers may read
only below the roots), and loops and unreadable folders are reported.

Input:
      --stdin           read file paths from standard input, one a line (folders not walked)
  -0, --null            with --stdin: paths are separated by NUL bytes instead of newlines
      --shard K/N       process only slice K (1..N) of N; the N slices together cover the input
                        exactly once, decided by a hash of each path
      --kind LIST       read only files of these kinds, comma-separated among audio, playlist,
                        photo and video; the others leave no line
      --skip-unsupported  leave no line for files of no known kind (by default they get one
                        with "reason":"unsupported")

What gets indexed:
      --exclude PATTERN leave out the files and folders that PATTERN matches, as gitignore
                        reads it: '*.part', '@eaDir/' (a folder), '/photo/private/' (from the
                        root, or the whole path), '**/cache/**'; a folder left out is not walked,
                        watched or read; repeatable
      --include PATTERN keep what PATTERN matches even when an earlier rule leaves it out; of
                        all the rules, the last that matches a path decides it
      --exclude-from FILE  the rules of FILE, one a line: a pattern to leave out, '!PATTERN'
                        to keep, '#' for a comment; in order among --exclude and --include
      --no-default-excludes  index what the built-in list leaves out: NAS thumbnail caches,
                        recycle bins and snapshots, macOS and Windows companion files, .git,
                        partial downloads (*.part, *.crdownload, *.tmp, *~)
      --hidden          index names that begin with '.' (left out by default)
                        A folder holding a file named .nomedia or .daxiignore is left out with
                        all that lies below it. Patterns match below the PATH given, never the
                        PATH itself; with --stdin, below the --read-root holding each path (or /)
      --explain PATH    say whether PATH would be indexed and which rule or marker file decides
                        it (exit status 0: indexed, 1: left out); with --index, also its row:
                        when it was indexed, by which producer, the outcome, whether the file
                        changed since; the PATHs given are the roots it is matched below

Plug-in:
      --plugin FILE     the plug-in to load (default: daxiidx_parser.so beside the program)
      --config FILE     JSON object handed to every call (default: {}); the one key the
                        libraries read is "extension", a text that takes the place of every
                        file's own extension and so decides its kind and the format it is
                        read as: {"extension": "mp3"}

Workers:
  -j, --jobs N          worker processes reading at once (default: one per available core; at
                        most four per core, since more only add start-up and contention)
      --timeout SECS    give up on a file after SECS seconds, 0 for never (default: 30, at most
                        1000000)
      --max-memory MB   address-space limit of each worker, libraries included (default: none);
                        one too small to load the plug-in and its libraries (they take about
                        207) stops the run, saying the least to give (about 223)
      --read-root PATH  with --stdin: a file or folder the workers may read (repeatable);
                        without it they may read any file, with a warning; with --index,
                        the rows below it of files the list does not name are removed
      --no-sandbox      do not confine the workers (by default: only the listed system calls,
                        reads only beneath the given paths, no writes, network or new processes)
      --debug-sandbox   name each call the sandbox refuses on stderr (it is still refused)

Index:
      --index FILE      keep the outcomes in the SQLite database FILE (made when missing)
                        instead of printing them; a run again reads only new and changed
                        files and removes the rows of files gone from the walked folders
      --print           with --index: print the outcomes of the files read, too
      --reindex         with --index: read every file again
      --search TERMS    with --index: print the indexed files that match TERMS, an FTS5 query
                        over title, album, creator, composer, genre, comment, description,
                        make, model and path ('' for every file); with --kind and --where
      --status          with --index: the rows by kind and outcome, the index's size and when it
                        was last written, and the progress of a run writing it (files found,
                        handled, left, the rate and the time left); works beside a running watch
      --where COND      with --search: ATTRIBUTE OP VALUE, OP one of = != < <= > >= and ~
                        (contains), e.g. 'ISOSpeed>=800'; ATTRIBUTE is a key with or without
                        its DAXIMD prefix, or path, kind, reason, result, size or partial (1
                        for a partial row); a number for a numeric one, or a date
                        (YYYY-MM-DD[ HH:MM:SS], UTC) for ContentCreationDate; repeatable
      --query-timeout SECS  with --search or --serve: stop a query after SECS seconds as too
                        costly (default: 1; 0 for no bound); a query may also have at most 64
                        terms and 32 conditions

Search service:
      --serve [ADDR:]PORT  with --index: answer searches over HTTP, read-only: a page at /, a
                        JSON API at /api/search, /api/file and /api/stats, and /healthz; ADDR is
                        127.0.0.1 unless given (IPv6 in brackets), PORT 0 picks a free one; with
                        --watch, beside the watch in the same process
      --allow-host NAME with --serve: also answer requests that name the server NAME in their
                        Host header (besides localhost and IP addresses); repeatable
      --allow-origin ORIGIN  with --serve: let pages of ORIGIN (e.g. https://nas.example:5001)
                        read the answers (CORS); repeatable, none by default

Watch:
      --watch           with --index: after the run, follow the folders with inotify and keep
                        the index current until SIGTERM or SIGINT (SIGHUP scans them again)
      --settle SECS     --watch: read a changed file once no write, close or other event came
                        for SECS seconds (default: 1)
      --rescan SECS     --watch: scan folders that could not be watched (past the inotify
                        limit, or missing) every SECS seconds (default: 300)
      --priority P      low (idle CPU and I/O classes, nice 19) or normal; default low with
                        --watch, normal otherwise

Output:
      --pretty          indented JSON, one object after another
      --format FORMAT   json (default) or table: one row per file of the common attributes, or
                        a failure's short reason; padded by display width (East Asian wide
                        characters and emoji take two columns), fitted to a terminal's width
  -q, --quiet           no progress line (shown when stderr is a terminal and stdout is not), no
                        summary, no copy of the plug-in's syslog lines on stderr
      --syslog          also send the plug-in's syslog lines to the system log (by default they
                        go only into the output's "log" and to stderr)

Information:
      --list-attributes print the attributes the plug-in can write: kinds, JSON type, unit, source
      --version         print the versions of the program, the plug-in and its libraries
  -h, --help            show this text

Each object has "path", "result" (what GetMeta returned: 1 success, 0 failure) when it
returned, "attributes" (what it wrote, also what it wrote before an exception: "partial" is then
true), "log" (the syslog
lines it wrote for that file, when any) and "error" (an exception's text, a worker killed by a
signal, a timeout, a file or folder that could not be read). A file without result 1 has
"reason": unsupported (no kind claims it), not-found, not-regular, unreadable, folder-loop,
corrupt (the media library could not parse it), too-large (past a budget of the media library),
timeout, crashed, exception or memory. A path that is not valid UTF-8 also comes as
"path_base64", its exact bytes; every text is made valid UTF-8 (an attribute's text that is not
is read as Windows-1252, the legacy charset of tags; elsewhere invalid bytes become U+FFFD). A
real that holds a single-precision value (a duration) is written with the shortest text that
reads back to that value.

Exit status: 0 when every file gave result 1 or is of no known kind, 1 when any other did not,
2 for a usage error, a plug-in or configuration that could not be loaded, a --max-memory too
small to start, workers that cannot serve, an index that cannot be opened or written, a search
whose terms FTS5 cannot read or that is too costly, or a --serve address that cannot be listened
on; 75 for an index failure that may pass by itself (a full disk, another writer, a locked
database).
)";

// About eleven days; a longer wait is a mistake in the number rather than a wish.
const unsigned kMaxTimeoutSeconds = 1000000;

}  // namespace

// Counts the processors this process may run on, not those installed: under an affinity mask of
// two cores on a machine of sixteen the answer is 2. The result is at least 1, so it can be used
// directly as a number of workers.
unsigned available_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  // Reached when the call fails, for example because the kernel's mask does not fit into a
  // cpu_set_t, or when the set came back empty.
  return 1;
}

namespace {

// Reads a whole string as a decimal number. Returns false for empty text, trailing characters and
// overflow. *value may have been written even then ("12x" leaves 12 in it), so callers must look
// at the result first.
bool parse_unsigned(const char* text, unsigned long* value) {
  // strtoul by itself skips leading spaces and accepts a sign, and would turn "-1" into a huge
  // positive number. Asking for a digit first rules that out, and also refuses the empty string,
  // whose first character is the terminator.
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  // strtoul reports overflow through errno but does not clear it on success, so a value left by an
  // earlier call would look like a failure.
  errno = 0;
  *value = std::strtoul(text, &end, 10);
  // The end pointer must have reached the terminator, otherwise something followed the digits.
  return errno == 0 && *end == '\0';
}

// Reads "K/N": "2/8" gives index 2 and count 8, and the index stays one-based. *shard is written
// only when both halves are good, so a refused text leaves it as it was.
bool parse_shard(const std::string& text, Shard* shard) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  unsigned long k = 0;
  unsigned long n = 0;
  // The split is at the first slash, so in "1/2/3" the second half is "2/3" and fails as a number.
  // The temporary strings live until the end of the whole condition, which keeps their c_str()
  // pointers valid during the calls. The bounds on n and k also guarantee that the casts below
  // lose nothing.
  if (!parse_unsigned(text.substr(0, slash).c_str(), &k) ||
      !parse_unsigned(text.substr(slash + 1).c_str(), &n) || n == 0 || n > 1000000 || k < 1 ||
      k > n) {
    return false;
  }
  shard->index = static_cast<unsigned>(k);
  shard->count = static_cast<unsigned>(n);
  return true;
}

// Codes for options that have no short letter. They begin at 256, above every character code, so
// none can be confused with 'j', 'q', 'h' or '0', nor with the ':' and '?' that getopt_long
// returns for errors. A new entry needs a row in kLongOptions and a case in parse_options.
enum LongOnly {
  kStdin = 256,
  kPlugin,
  kConfig,
  kTimeout,
  kMaxMemory,
  kPretty,
  kFormat,
  kShard,
  kKind,
  kSkipUnsupported,
  kNoSandbox,
  kIndex,
  kPrint,
  kReindex,
  kSearch,
  kWhere,
  kWatch,
  kSettle,
  kRescan,
  kPriority,
  kSyslog,
  kVersion,
  kListAttributes,
  kReadRoot,
  kDebugSandbox,
  kExclude,
  kInclude,
  kExcludeFrom,
  kNoDefaultExcludes,
  kHidden,
  kStatus,
  kExplain,
  kQueryTimeout,
  kServe,
  kAllowHost,
  kAllowOrigin
};

// With a null flag pointer in each row, getopt_long returns the last field as its result. Rows
// that carry a character, such as "null" with '0', therefore share the case of the short option.
// The row of nulls at the end is required: both getopt_long and the loop in long_options_for stop
// at it.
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
    {"kind", required_argument, nullptr, kKind},
    {"skip-unsupported", no_argument, nullptr, kSkipUnsupported},
    {"no-sandbox", no_argument, nullptr, kNoSandbox},
    {"index", required_argument, nullptr, kIndex},
    {"print", no_argument, nullptr, kPrint},
    {"reindex", no_argument, nullptr, kReindex},
    {"search", required_argument, nullptr, kSearch},
    {"where", required_argument, nullptr, kWhere},
    {"watch", no_argument, nullptr, kWatch},
    {"settle", required_argument, nullptr, kSettle},
    {"rescan", required_argument, nullptr, kRescan},
    {"priority", required_argument, nullptr, kPriority},
    {"syslog", no_argument, nullptr, kSyslog},
    {"read-root", required_argument, nullptr, kReadRoot},
    {"debug-sandbox", no_argument, nullptr, kDebugSandbox},
    {"exclude", required_argument, nullptr, kExclude},
    {"include", required_argument, nullptr, kInclude},
    {"exclude-from", required_argument, nullptr, kExcludeFrom},
    {"no-default-excludes", no_argument, nullptr, kNoDefaultExcludes},
    {"hidden", no_argument, nullptr, kHidden},
    {"status", no_argument, nullptr, kStatus},
    {"explain", required_argument, nullptr, kExplain},
    {"query-timeout", required_argument, nullptr, kQueryTimeout},
    {"serve", required_argument, nullptr, kServe},
    {"allow-host", required_argument, nullptr, kAllowHost},
    {"allow-origin", required_argument, nullptr, kAllowOrigin},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {"list-attributes", no_argument, nullptr, kListAttributes},
    {nullptr, 0, nullptr, 0},
};

// The long options whose names begin with `typed`, all of them when one is exactly `typed`.
std::vector<const option*> long_options_for(const std::string& typed) {
  std::vector<const option*> found;
  for (const option* o = kLongOptions; o->name != nullptr; ++o) {
    // An exact name wins over longer names that begin the same way: "exclude" gives that one
    // option, although "exclude-from" starts with it too. Whatever was gathered before is dropped.
    if (typed == o->name) return {o};
    // Comparing only the typed length makes this a prefix test, the same abbreviation rule
    // getopt_long applies. "se" collects search, settle and serve.
    if (std::strncmp(o->name, typed.c_str(), typed.size()) == 0) found.push_back(o);
  }
  return found;
}

// Why getopt refused `word` (a long option, or a cluster of short ones with `letter` the bad
// one), in the words the user typed: getopt alone names a long option by its short letter.
std::string refusal(const std::string& word, int letter, bool missing_value) {
  // A word without two leading dashes is a cluster of short options, where only the letter tells
  // which one was refused.
  if (word.rfind("--", 0) != 0) {
    const std::string name = std::string("-") + static_cast<char>(letter);
    return missing_value ? "option " + name + " needs a value" : "unknown option " + name;
  }
  const size_t equals = word.find('=');
  // Takes the name between the dashes and any '='. For "--format=xml" the '=' is at 8, so 6
  // characters from position 2 give "format". Without '=' the count stays npos, which substr reads
  // as the rest of the word; subtracting 2 from it would only obscure that.
  const std::string typed = word.substr(2, equals == std::string::npos ? equals : equals - 2);
  const std::vector<const option*> found = long_options_for(typed);
  // Must come before the counts are looked at: here the option was recognised and just lacks its
  // value, so the single match would otherwise be reported as taking none.
  if (missing_value) return "option " + word + " needs a value";
  if (found.empty()) return "unknown option " + word.substr(0, equals);
  // The name is known and no value is missing, so what remains is a value given to an option that
  // takes none. The full name is shown even for an abbreviation: "--qui=1" is answered with
  // "--quiet takes no value".
  if (found.size() == 1)
    return "option --" + std::string(found[0]->name) + " takes no value ('" + word + "')";
  // Several names fit and none exactly. "--se" gives "option --se is ambiguous: --search,
  // --settle, --serve", in table order.
  std::string names;
  for (const option* o : found) names += std::string(names.empty() ? "" : ", ") + "--" + o->name;
  return "option " + word + " is ambiguous: " + names;
}

// The rules of a file: a pattern a line, '!' before one that keeps, '#' before a comment.
bool read_rules_file(const std::string& file, std::vector<PathRule>* rules, std::string* error) {
  std::ifstream in(file);
  if (!in) {
    *error = "--exclude-from " + file + ": cannot read it: " + std::strerror(errno);
    return false;
  }
  std::string line;
  // The counter advances in the loop header, so lines skipped with continue are counted too and
  // the number matches what an editor shows.
  for (unsigned number = 1; std::getline(in, line); ++number) {
    // getline removes only the newline; a file with Windows line ends would otherwise leave a
    // carriage return at the end of each pattern. Other white space is kept as part of the
    // pattern.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Only the first '!' is a marker: "!!a" becomes a rule that keeps "!a". A '!' alone leaves
    // nothing behind it and is skipped below like a blank line.
    const bool include = line[0] == '!';
    if (include) line.erase(0, 1);
    if (line.empty()) continue;
    // Appends to the list the command line is filling, so these rules take their place among the
    // --exclude and --include options around them. The third field records where the rule came
    // from, as in "rules.txt:3".
    rules->push_back({line, include, file + ":" + std::to_string(number)});
  }
  // getline ends the loop in the same way at the end of the file and on a read error; bad() tells
  // the two apart. Rules read before the error are still in the list, so the caller has to give up
  // on the false result.
  if (in.bad()) {
    *error = "--exclude-from " + file + ": cannot read it: " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

// Gathers the three settings that decide what is left out. The user's rules are handed over in the
// order they were given, which matters because the last match decides.
PathRules path_rules(const Options& options) {
  return PathRules(options.default_excludes, options.index_hidden, options.rules);
}

// The text has static storage: the pointer stays valid for the whole run and must not be freed.
const char* help_text() { return kHelp; }

// Changes only the fields whose options appear, plus a few derived ones, so the caller passes an
// Options that already holds the defaults. After a false return it may be partly filled and only
// *error is of use. getopt_long keeps its position in the global optind and may reorder argv, so a
// second call in one process would continue where the first stopped.
bool parse_options(int argc, char** argv, Options* options, std::string* error) {
  // These locals hold what can be judged only after the last option: pretty and table exclude each
  // other, query_timeout records that the option was given whatever its value, and priority has a
  // default that depends on --watch.
  bool pretty = false;
  bool table = false;
  bool query_timeout = false;
  std::string priority;
  // Keeps getopt from writing its own messages to stderr; the default case below composes them
  // instead.
  opterr = 0;
  int c = 0;
  // The leading ':' makes getopt_long return ':' for a missing value instead of '?', which is how
  // the two errors are told apart. Of the letters, only 'j' takes a value.
  while ((c = getopt_long(argc, argv, ":0j:qh", kLongOptions, nullptr)) != -1) {
    // optarg is null for options without a value, and a std::string cannot be built from a null
    // pointer.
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
        // Zero is refused, so a user can never set jobs to 0. The steps after the loop rely on
        // this: they read 0 as "not given" and put in a default.
        if (!parse_unsigned(value.c_str(), &number) || number < 1 || number > 4096) {
          *error = "-j wants a number of workers from 1 to 4096, not '" + value + "'";
          return false;
        }
        options->jobs = static_cast<unsigned>(number);
        break;
      case kTimeout: {
        char* end = nullptr;
        const double seconds = std::strtod(value.c_str(), &end);
        // An empty value needs its own test, because strtod then leaves end at the terminator as
        // if all had been read. strtod also accepts "inf" and "nan", and a nan would pass both
        // range comparisons, since each is false for it. Fractions such as "1.5" are fine.
        if (value.empty() || *end != '\0' || !std::isfinite(seconds) || seconds < 0 ||
            seconds > kMaxTimeoutSeconds) {
          *error = "--timeout wants seconds from 0 (none) to " +
                   std::to_string(kMaxTimeoutSeconds) + ", not '" + value + "'";
          return false;
        }
        options->timeout_seconds = seconds;
        break;
      }
      case kMaxMemory:
        // The upper bound of 2^30 MiB fits into an unsigned, and the same size in bytes is 2^50,
        // well within 64 bits.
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
      case kKind:
        if (!parse_kinds(value, &options->kinds)) {
          *error = "--kind wants kinds among audio,playlist,photo,video, not '" + value + "'";
          return false;
        }
        break;
      case kSkipUnsupported:
        options->skip_unsupported = true;
        break;
      case kNoSandbox:
        options->sandbox = false;
        break;
      case kIndex:
        // An unset variable in a script, or the next option taken for the name.
        if (value.empty() || value[0] == '-') {
          *error = value.empty() ? "--index wants a file name, not ''"
                                 : "--index wants a file name, not the option '" + value +
                                       "' (a file named so is ./" + value + ")";
          return false;
        }
        options->index = value;
        break;
      case kPrint:
        options->print = true;
        break;
      case kReindex:
        options->reindex = true;
        break;
      case kSearch:
        // A separate flag is needed because empty terms are a valid search, the one that lists
        // every file; the text alone could not show that --search was given.
        options->search = true;
        options->search_terms = value;
        break;
      case kWhere:
        // Conditions are collected as typed and not parsed here.
        options->wheres.push_back(value);
        break;
      case kWatch:
        options->watch = true;
        break;
      case kSettle:
      // Both options share one parser and differ in the lower bound: --settle may be 0, while
      // --rescan must be at least 1 second. The upper bound of 86400 is one day.
      case kRescan: {
        char* end = nullptr;
        const double seconds = std::strtod(value.c_str(), &end);
        const double least = c == kSettle ? 0 : 1;
        if (value.empty() || *end != '\0' || !std::isfinite(seconds) || seconds < least ||
            seconds > 86400) {
          *error = std::string(c == kSettle ? "--settle" : "--rescan") + " wants seconds from " +
                   (c == kSettle ? "0" : "1") + " to 86400, not '" + value + "'";
          return false;
        }
        if (c == kSettle) {
          options->settle_seconds = seconds;
        } else {
          options->rescan_seconds = seconds;
        }
        break;
      }
      case kPriority:
        if (value != "low" && value != "normal") {
          *error = "--priority is low or normal, not '" + value + "'";
          return false;
        }
        // Kept as text until the loop is over, because the default depends on whether --watch was
        // given, and that option may come later on the line.
        priority = value;
        break;
      case kSyslog:
        options->syslog = true;
        break;
      case kReadRoot:
        options->read_roots.push_back(value);
        break;
      case kDebugSandbox:
        options->debug_sandbox = true;
        break;
      case kExclude:
      case kInclude:
        if (value.empty()) {
          *error = std::string(c == kExclude ? "--exclude" : "--include") + " wants a pattern";
          return false;
        }
        // Order in this list is meaningful, so rules are appended as they come. The text in the
        // third field takes the place that file and line number have for rules read from a file.
        options->rules.push_back(
            {value, c == kInclude,
             std::string(c == kExclude ? "--exclude" : "--include") + " option"});
        break;
      case kExcludeFrom:
        // The rules go in at this point of the command line: with --exclude a --exclude-from f
        // --include b, those of f stand between a and b.
        if (!read_rules_file(value, &options->rules, error)) return false;
        break;
      case kNoDefaultExcludes:
        options->default_excludes = false;
        break;
      case kHidden:
        options->index_hidden = true;
        break;
      case kStatus:
        options->status = true;
        break;
      case kExplain:
        options->explain = value;
        break;
      case kQueryTimeout: {
        char* end = nullptr;
        const double seconds = std::strtod(value.c_str(), &end);
        if (value.empty() || *end != '\0' || !std::isfinite(seconds) || seconds < 0 ||
            seconds > 86400) {
          *error = "--query-timeout wants seconds from 0 (none) to 86400, not '" + value + "'";
          return false;
        }
        // Stored twice because searches from the command line and the HTTP service each have their
        // own setting; changing only one would let them drift apart.
        options->query_seconds = seconds;
        options->serve_settings.query_seconds = seconds;
        query_timeout = true;
        break;
      }
      case kServe:
        // parse_serve_address gets the error string and fills it itself, so its text is passed on
        // unchanged. The serve flag is set only after the address was accepted.
        if (!parse_serve_address(value, &options->serve_settings, error)) return false;
        options->serve = true;
        break;
      case kAllowHost:
        if (value.empty() || value.find_first_of(":/ []") != std::string::npos) {
          *error = "--allow-host wants a host name, not '" + value + "'";
          return false;
        }
        options->serve_settings.allowed_hosts.push_back(value);
        break;
      case kAllowOrigin:
        // rfind with position 0 can match only at the start, so this is a prefix test. A name
        // without a scheme, or "*", is refused.
        if (value.rfind("http://", 0) != 0 && value.rfind("https://", 0) != 0) {
          *error = "--allow-origin wants an origin such as https://nas.example:5001, not '" +
                   value + "'";
          return false;
        }
        options->serve_settings.allowed_origins.push_back(value);
        break;
      case 'h':
        // Returns at once, as --version and --list-attributes do: later arguments are not read,
        // PATHs are not collected and the checks below do not run, so -h works without any PATH. A
        // bad option standing before it is still reported first.
        options->help = true;
        return true;
      case kVersion:
        options->version = true;
        return true;
      case kListAttributes:
        options->list_attributes = true;
        return true;
      // Both error results end here: ':' for a missing value and '?' for an unknown or ambiguous
      // name or an unwanted value. optopt holds the letter of a refused short option.
      default:
        *error = refusal(argv[optind - 1], optopt, c == ':');
        return false;
    }
  }
  // getopt_long normally moves the words that are not options to the end of argv, so PATHs typed
  // between options are found here too, in their original order, as is everything after "--".
  for (int i = optind; i < argc; ++i) options->paths.emplace_back(argv[i]);

  if (pretty && table) {
    *error = "--pretty is for JSON output, not --format table";
    return false;
  }
  // JSON Lines is what remains when neither flag was set. Both set cannot occur here, since that
  // was refused just above.
  options->format = table    ? OutputFormat::kTable
                    : pretty ? OutputFormat::kPrettyJson
                             : OutputFormat::kJsonLines;
  // These three act on an index, so they mean nothing without one. The message for --search wins
  // when several were given.
  if (options->index.empty() && (options->print || options->reindex || options->search)) {
    *error = options->search ? "--search needs --index FILE"
                             : "--print and --reindex go with --index FILE";
    return false;
  }
  if (options->serve && options->index.empty()) {
    *error = "--serve needs --index FILE";
    return false;
  }
  if (!options->serve && (!options->serve_settings.allowed_hosts.empty() ||
                          !options->serve_settings.allowed_origins.empty())) {
    *error = "--allow-host and --allow-origin go with --serve";
    return false;
  }
  // Tests the flag and not the number, because a user may type the very value that is the default.
  if (query_timeout && !options->serve && !options->search) {
    *error = "--query-timeout goes with --search or --serve";
    return false;
  }
  if (options->serve && options->search) {
    *error = "--serve and --search are two ways to search: give one";
    return false;
  }
  // Serving alone reads the existing index and walks nothing, so PATHs are refused and the
  // function is done. Together with --watch it goes on to the checks below, which demand the PATHs
  // to follow.
  if (options->serve && !options->watch) {
    if (options->read_stdin || !options->paths.empty()) {
      *error = "--serve takes no PATH and no --stdin, unless with --watch";
      return false;
    }
    // No files are read in this mode, so one worker is filled in instead of one per core; a number
    // given with -j is kept.
    if (options->jobs == 0) options->jobs = 1;
    return true;
  }
  if (options->watch && options->index.empty()) {
    *error = "--watch goes with --index FILE";
    return false;
  }
  if (options->watch && options->read_stdin) {
    *error = "--watch follows PATHs, not --stdin";
    return false;
  }
  // A watcher shares the machine with what it watches; a one-off run is the user's own.
  options->low_priority = priority.empty() ? options->watch : priority == "low";
  // A mode of its own that only looks at the index. It returns before the checks for input, which
  // would otherwise complain that no PATH was given.
  if (options->status) {
    if (options->index.empty()) {
      *error = "--status needs --index FILE";
      return false;
    }
    if (options->search || options->watch || options->read_stdin || !options->paths.empty()) {
      *error = "--status takes no PATH, --stdin, --search or --watch";
      return false;
    }
    return true;
  }
  // PATHs are let through here because they are the roots the explained path is matched below. The
  // return comes before the input checks, so giving none is no error at this point.
  if (!options->explain.empty()) {
    if (options->search || options->watch || options->read_stdin) {
      *error = "--explain takes no --stdin, --search or --watch";
      return false;
    }
    return true;
  }
  if (!options->search && !options->wheres.empty()) {
    *error = "--where goes with --search";
    return false;
  }
  // Like serving alone, a search takes its data from the index: PATHs and --stdin are refused and
  // jobs gets 1 unless it was set.
  if (options->search) {
    if (options->read_stdin || !options->paths.empty()) {
      *error = "--search takes no PATH and no --stdin";
      return false;
    }
    if (options->jobs == 0) options->jobs = 1;
    return true;
  }
  // From here on only runs that read files are left, with or without --index. This check and the
  // next together ensure exactly one source of input.
  if (options->read_stdin && !options->paths.empty()) {
    *error = "give PATHs or --stdin, not both";
    return false;
  }
  // Also covers --watch: it was refused with --stdin above, so it needs at least one PATH.
  if (!options->read_stdin && options->paths.empty()) {
    *error = "no PATH given (or --stdin)";
    return false;
  }
  if (options->nul_separated && !options->read_stdin) {
    *error = "-0 goes with --stdin";
    return false;
  }
  // Left to the end so that the cores are counted only for a run that reads files and only when -j
  // was not given. Every successful run of this kind leaves with jobs at 1 or more.
  if (options->jobs == 0) options->jobs = available_cores();
  return true;
}

}  // namespace daxi::host
