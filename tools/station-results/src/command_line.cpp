/*
 * Turns the program's arguments into one command's run and its outcome into an exit status.
 * Commands are registered with Add before Main is called; Main adds "help", checks the command's
 * name, lets CLI11 parse and then calls the run function of the command that was parsed. Answers
 * go to standard output through a buffer that remembers a failed write, messages go to stderr, and
 * exceptions from a command become exit statuses in Main. The helpers at the end add options that
 * commands share and turn the parsed window into a filter. CLI11 writes into variables bound by
 * reference, so these must outlive the parsing.
 */
#include "command_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include <unistd.h>

#include "civil_time.h"
#include "output.h"
#include "schema.h"

namespace results {

namespace {

constexpr const char* kProgram = "station-results";

constexpr const char* kDescription =
    "station-results: the test results of a production line's stations in one database\n"
    "(a SQLite file or a PostgreSQL server).";

// The exit statuses here are plain text: a change to the codes that Main returns has to be made
// here as well.
constexpr const char* kFooter =
    "Run 'station-results COMMAND --help' (or 'station-results help COMMAND') for a\n"
    "command's options. The options above may also follow the command.\n"
    "\n"
    "Exit status:\n"
    "  0  done\n"
    "  1  nothing found: no tests of that unit or in the window, no such station,\n"
    "     a folder given to ingest that holds no station files\n"
    "  2  a wrong call: unknown command or option, missing or repeated argument\n"
    "  3  a data or database error: a file, a folder or the database could not be\n"
    "     read or written (ingest: some folder was not read)\n";

// Descriptions start at this column, which leaves them 80 - 30 = 50 characters a line.
constexpr std::size_t kHelpColumn = 30;
constexpr std::size_t kHelpWidth = 80;

// Words of a text put on lines of at most `width` characters.
std::string Wrap(const std::string& text, std::size_t width) {
    // Only spaces separate words. A word longer than `width` gets a line of its own and is not
    // cut, and a newline inside the text stays part of its word and counts towards the width.
    std::string out, line;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t to = text.find(' ', from);
        if (to == std::string::npos) to = text.size();
        const std::string word = text.substr(from, to - from);
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        from = to + 1;
    }
    return out + line;
}

// CLI11's help with the descriptions wrapped to the terminal's usual width.
class HelpFormatter : public CLI::Formatter {
public:
    // The label replaces CLI11's word in the usage line, so that the help speaks of commands
    // throughout.
    HelpFormatter() {
        column_width(kHelpColumn);
        label("SUBCOMMAND", "COMMAND");
    }
    std::string make_option_desc(const CLI::Option* option) const override {
        return Wrap(CLI::Formatter::make_option_desc(option), kHelpWidth - kHelpColumn);
    }
    // Lists a command by name and description alone, with the description wrapped to the same
    // column as those of the options.
    std::string make_subcommand(const CLI::App* command) const override {
        std::stringstream out;
        CLI::detail::format_help(out, command->get_name(), Wrap(command->get_description(), kHelpWidth - kHelpColumn),
                                 kHelpColumn);
        return out.str();
    }
    std::string make_description(const CLI::App* app) const override {
        return Wrap(app->get_description(), kHelpWidth) + "\n";
    }
};

// A validator that adds nothing to the option's name in the help.
CLI::Validator Quiet(CLI::Validator v) { return v.description(""); }

// CLI11's message for an option given more than once, in plain words.
std::string Reworded(const std::string& message) {
    // "--db: At Most 1 required but received 2" becomes "--db given 2 times; it takes one value".
    // The match depends on CLI11's exact wording; a message without the mark passes through
    // unchanged.
    const std::string mark = ": At Most 1 required but received ";
    const auto at = message.find(mark);
    if (at == std::string::npos) return message;
    return message.substr(0, at) + " given " + message.substr(at + mark.size()) + " times; it takes one value";
}

// std::cout written straight to file descriptor 1 while it is in place,
// keeping the reason of a failed write (a full disk) for the error message.
// To a terminal every output is passed on at once, so that it stays in
// order with the warnings on stderr.
class StandardOutput final : public std::streambuf {
public:
    // rdbuf(this) puts this buffer into std::cout and returns the one before it, which the
    // destructor puts back. The unitbuf flag is noted so that the destructor clears it just when
    // it was not set before.
    StandardOutput() : m_previous(std::cout.rdbuf(this)), m_unitbuf(std::cout.flags() & std::ios::unitbuf) {
        setp(m_buffer, m_buffer + sizeof m_buffer);
        if (::isatty(STDOUT_FILENO)) std::cout.setf(std::ios::unitbuf);
    }
    ~StandardOutput() override {
        // Writes the rest before the old buffer returns. When a command throws, this runs before
        // Main's catch blocks, so the partial answer comes ahead of the message on stderr. After a
        // normal run Main has already called Finish, and this finds an empty buffer.
        Finish();
        std::cout.rdbuf(m_previous);
        if (!m_unitbuf) std::cout.unsetf(std::ios::unitbuf);
    }
    // A copy would hold pointers into the other object's m_buffer, and std::cout knows one address
    // only.
    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;

    // Writes what is left; the errno of the first failed write, else 0.
    int Finish() {
        Drain();
        return m_error;
    }

protected:
    int_type overflow(int_type c) override {
        // Called when the buffer is full. An end-of-file result tells the stream that writing
        // failed; otherwise the buffer is empty again and has room for `c`.
        if (Drain() != 0) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        // `c` may itself be end-of-file, which asks for a flush without a character. not_eof keeps
        // that from looking like a failure.
        return traits_type::not_eof(c);
    }
    int sync() override { return Drain(); }

private:
    // Writes what the buffer holds, going on after partial writes: if 4096 of 10000 bytes were
    // taken, the next round starts at byte 4096. Once m_error is set no further write is tried, so
    // it keeps the first reason.
    int Drain() {
        const char* p = pbase();
        while (!m_error && p < pptr()) {
            const ssize_t n = ::write(STDOUT_FILENO, p, static_cast<std::size_t>(pptr() - p));
            // A signal interrupted the call before anything was written, so the same bytes are
            // tried again.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) m_error = errno;
            // A write that takes nothing sets no errno. Counting it as an input/output error ends
            // the loop, which would otherwise spin.
            if (n == 0) m_error = EIO;
            if (n > 0) p += n;
        }
        // The buffer is emptied after a failure too. The unwritten text is dropped, and the
        // command can run to its end without filling it for good.
        setp(m_buffer, m_buffer + sizeof m_buffer);
        return m_error ? -1 : 0;
    }

    std::streambuf* m_previous;
    bool m_unitbuf;
    char m_buffer[65536];
    int m_error = 0;
};

// The global options that take a value (so that a value is not taken for
// the command's name).
bool TakesValue(std::string_view option) {
    // A global option with a value that is added to the constructor belongs here too, or
    // CheckCommandName takes its value for the command. The form --db=x.db is one argument and
    // needs no entry.
    return option == "--db" || option == "--connect-timeout" || option == "--statement-timeout";
}

}  // namespace

void PrintWarning(const std::string& message) {
    std::cerr << kProgram << ": warning: " << TerminalSafe(message) << "\n";
}

void PrintError(const std::string& message) { std::cerr << kProgram << ": error: " << TerminalSafe(message) << "\n"; }

// Sets up the options that hold for all commands. The commands themselves come later, through Add.
CommandLine::CommandLine(const std::string& version) : m_app(kDescription, kProgram) {
    m_app.set_help_flag("-h,--help", "print this help and exit");
    m_app.set_version_flag("--version", std::string(kProgram) + " " + version, "print the program's version and exit");
    // Exactly one command is required, which is why Main can stop at the first one that was
    // parsed.
    m_app.require_subcommand(1);
    m_app.footer(kFooter);
    m_app.formatter(std::make_shared<HelpFormatter>());
    const char* env = std::getenv("STATION_RESULTS_DB");
    // An empty variable counts as unset. The default is stored before parsing, so a --db on the
    // command line replaces it.
    m_global.db = env && *env ? env : "results.db";
    m_app.add_option("--db", m_global.db,
                     "a SQLite file (default: results.db in the current folder, or $STATION_RESULTS_DB) or a "
                     "PostgreSQL server: postgresql://...")
        ->type_name("TARGET");
    m_app.add_option("--connect-timeout", m_global.database.connectTimeoutSeconds,
                     "seconds to wait for a PostgreSQL server to connect and log in (0: no limit; default 10)")
        ->type_name("SECONDS")
        ->check(Quiet(CLI::Range(0, 86400)));
    m_app.add_option("--statement-timeout", m_global.database.statementTimeoutSeconds,
                     "seconds one statement may take on a PostgreSQL server before it is cancelled (0: no limit; "
                     "default 300)")
        ->type_name("SECONDS")
        ->check(Quiet(CLI::Range(0, 86400)));
}

// Registers a command and returns its CLI11 object so that the caller can add options to it. `run`
// is kept and called by Main after parsing, so it can rely on the option values being set. Names
// registered here are also the ones that CheckCommandName and "help" know.
CLI::App& CommandLine::Add(const std::string& name, const std::string& description, std::function<int()> run) {
    CLI::App* command = m_app.add_subcommand(name, description);
    command->fallthrough();  // the global options may follow the command
    command->set_help_flag("-h,--help", "print this help and exit");
    command->group("Commands");
    command->footer(
        "The global options (--db, --connect-timeout, --statement-timeout) and the\n"
        "exit status: see station-results --help.");
    m_commands.emplace_back(command, std::move(run));
    return *command;
}

std::unique_ptr<Database> CommandLine::Open(bool create) const {
    // Works on a copy, so that the notice belongs to this opening and the parsed options stay as
    // they were.
    DatabaseOptions options = m_global.database;
    // Told once when a wait for another program (another ingest) begins.
    options.notice = [](const std::string& m) { std::cerr << "station-results: " << TerminalSafe(m) << "\n"; };
    return OpenDatabase(m_global.db, create, options);
}

std::unique_ptr<Database> CommandLine::OpenForReading() const {
    // Passes false for `create`, since a command that reads has no use for a new, empty database.
    // The schema is checked before the caller gets the connection, and a throw there releases it.
    auto db = Open(false);
    CheckSchema(*db);
    return db;
}

// Reports a wrong call on stderr, so that it does not mix with an answer sent to a file or pipe.
// With a command known it points to that command's help; without one it prints the whole help.
int CommandLine::Usage(const std::string& message, const CLI::App* command) {
    std::cerr << kProgram << ": " << TerminalSafe(message) << "\n";
    if (command) {
        std::cerr << "Run '" << kProgram << " " << command->get_name() << " --help' for its arguments and options.\n";
    } else {
        std::cerr << "\n" << m_app.help();
    }
    return kUsage;
}

// Looks for the first argument that is neither an option nor a global option's value, and requires
// it to be a registered name. It runs before CLI11 parses, so that a misspelt command is named as
// such. When there is no such argument it returns, and the parser reports the missing command.
void CommandLine::CheckCommandName(int argc, char** argv) const {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--") return;
        if (!a.empty() && a[0] == '-') {
            // Skips the value: in "--db x.db alarms" the name to check is "alarms", not "x.db".
            if (TakesValue(a)) ++i;
            continue;
        }
        for (const auto& [command, run] : m_commands) {
            if (command->get_name() == a) return;
        }
        throw UsageError("unknown command '" + std::string(a) + "'");
    }
}

int CommandLine::Main(int argc, char** argv) {
    // "help" is added here, after the commands registered with Add and before the name check,
    // which would refuse it otherwise.
    CLI::App* help = m_app.add_subcommand("help", "this help, or the help of one command");
    help->group("Commands");
    help->add_option("COMMAND", m_helpTopic, "the command");
    m_commands.emplace_back(help, [this] {
        if (m_helpTopic.empty()) {
            std::cout << m_app.help();
            return kDone;
        }
        for (const auto& [command, run] : m_commands) {
            if (command->get_name() == m_helpTopic) {
                std::cout << command->help(kProgram);
                return kDone;
            }
        }
        // Thrown while the command runs, so it is caught in the loop below and not by the handlers
        // around the parsing.
        throw UsageError("unknown command '" + m_helpTopic + "'");
    });

    // CLI11 reports requests for help and the version as exceptions derived from ParseError. Their
    // handlers must stay ahead of that one, or --help would end as a wrong call.
    try {
        CheckCommandName(argc, argv);
        m_app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return m_app.exit(e, std::cout, std::cerr);
    } catch (const CLI::CallForAllHelp& e) {
        return m_app.exit(e, std::cout, std::cerr);
    } catch (const CLI::CallForVersion& e) {
        return m_app.exit(e, std::cout, std::cerr);
    } catch (const CLI::ParseError& e) {
        const auto chosen = m_app.get_subcommands();
        // With no command chosen, a RequiredError means that the command itself is missing, which
        // gets a shorter message than CLI11's own.
        if (chosen.empty() && dynamic_cast<const CLI::RequiredError*>(&e)) return Usage("no command", nullptr);
        return Usage(Reworded(e.what()), chosen.empty() ? nullptr : chosen.front());
    } catch (const UsageError& e) {
        return Usage(e.what(), nullptr);
    }

    for (const auto& [command, run] : m_commands) {
        if (!command->parsed()) continue;
        try {
            // Declared inside the try so that it is gone, and std::cout restored, before a catch
            // block runs.
            StandardOutput out;
            const int code = run();
            // An answer that did not reach its file (a full disk, say) is no
            // answer.
            if (const int error = out.Finish()) {
                PrintError(Cannot("write", "standard output", Reason(error)));
                return kFailed;
            }
            return code;
        } catch (const UsageError& e) {
            return Usage(e.what(), command);
        } catch (const Failure& e) {
            // Finding nothing is an answer and not a fault, so this message goes without the word
            // "error". The exit status comes from the exception in both cases.
            if (e.code == kNothingFound) {
                std::cerr << kProgram << ": " << TerminalSafe(e.what()) << "\n";
            } else {
                PrintError(e.what());
            }
            return e.code;
        } catch (const std::exception& e) {
            // Whatever else a command throws, such as a standard library exception, ends as a data
            // or database error with its own text.
            PrintError(e.what());
            return kFailed;
        }
    }
    // Parsing already refuses a call without a command; this return covers the loop ending without
    // a match.
    return Usage("no command", nullptr);
}

// The flags write to `format` during parsing. With neither given it keeps the value the caller
// set, which is thus the command's default.
void AddFormatOptions(CLI::App& command, Format& format) {
    auto* json = command.add_flag_callback(
        "--json", [&format] { format = Format::Json; }, "write the answer as JSON (docs/results-json.md)");
    auto* csv = command.add_flag_callback(
        "--csv", [&format] { format = Format::Csv; }, "write the answer as CSV (a header line, then one line a row)");
    // Giving both flags is a parse error, so the order of the two cannot decide the format.
    json->excludes(csv);
}

// Binds the window options to `window` and keeps the option pointers in it, because WindowOf has
// to tell an option that was given from one left out.
void AddWindowOptions(CLI::App& command, WindowOptions& window) {
    window.sinceOption =
        command
            .add_option("--since", window.since,
                        "the first moment counted: YYYY-MM-DD, optionally followed by HH:MM[:SS]")
            ->type_name("DATE");
    window.untilOption =
        command
            .add_option("--until", window.until,
                        "the moment the window ends (not counted): YYYY-MM-DD [HH:MM[:SS]]; "
                        "--since 2026-12-14 --until 2026-12-15 is the 14th")
            ->type_name("DATE");
    window.stationOption =
        command.add_option("--station", window.station, "only this station's tests")->type_name("NAME");
    // The accepted names must stay in step with ParseBin, since WindowOf silently takes Auto for a
    // name that ParseBin does not know.
    command
        .add_option("--bin", window.bin,
                    "count per hour, day or week (from Monday); auto (the default) takes hours up to 3 days, days "
                    "up to 92 days, weeks beyond")
        ->type_name("hour|day|week|auto")
        ->check(Quiet(CLI::IsMember({"auto", "hour", "day", "week"})));
}

// Call it after parsing. Options left out leave their filter fields empty, which means no limit on
// that side.
std::pair<Filter, Bin> WindowOf(const WindowOptions& window) {
    Filter f;
    const auto date = [](const char* name, const std::string& text) {
        // ParseSince also brings the value into the form with a space, so that the comparison
        // below works for "2026-12-14T06:00" and "2026-12-14 06:00" alike.
        auto parsed = ParseSince(text);
        if (!parsed) throw UsageError(std::string(name) + " '" + text + "' is not YYYY-MM-DD [HH:MM[:SS]]");
        return *parsed;
    };
    // count() is asked instead of testing for an empty text, so --since "" is refused as a bad
    // date and not taken as no limit.
    if (window.sinceOption && window.sinceOption->count()) f.since = date("--since", window.since);
    if (window.untilOption && window.untilOption->count()) f.until = date("--until", window.until);
    if (window.stationOption && window.stationOption->count()) f.station = window.station;
    // The texts compare in time order, a date alone before its times.
    if (f.since && f.until && !(*f.since < *f.until)) {
        // Equal values are refused too: as the end is not counted, a window from 2026-12-14 until
        // 2026-12-14 would hold nothing.
        throw UsageError("--until '" + window.until + "' is not after --since '" + window.since + "'");
    }
    return {f, ParseBin(window.bin).value_or(Bin::Auto)};
}

// Tells a misspelt station from one without tests in the window. The name must match exactly,
// including upper and lower case.
void CheckStation(Database& db, const Filter& filter) {
    if (!filter.station) return;
    const auto names = StationNames(db);
    for (const auto& n : names) {
        if (n == *filter.station) return;
    }
    std::string message = "no station '" + *filter.station + "' in the results; ";
    // An empty database gets its own message, as there are no names to offer.
    if (names.empty()) throw Failure(kNothingFound, message + "the database holds no tests yet");
    message += names.size() == 1 ? "the station is " : "the stations are ";
    for (std::size_t i = 0; i < names.size(); ++i) message += (i ? ", " : "") + names[i];
    // The message lists the known names to choose from. Main prints it without "error" and returns
    // the status for nothing found.
    throw Failure(kNothingFound, message);
}

}  // namespace results
