// How vitralis-cli reads its arguments: the GNU conventions, and the messages for mistakes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli_options.h"

namespace vitralis::cli {
namespace {

using Action = CliOptions::Action;

// Brackets each argument for the failure trace, so empty and spaced ones stay visible: {"a b", ""}
// shows as "[a b] [] ".
std::string Shown(const std::vector<std::string>& arguments)
{
    std::string shown;
    for (const std::string& argument : arguments) {
        shown += "[" + argument + "] ";
    }
    return shown;
}

TEST(CliOptionsTest, AcceptedForms)
{
    const struct {
        std::vector<std::string> arguments;
        // Expected values; 30 patches and not quiet are what a bare pair of names gives.
        int patches;
        bool quiet;
        // The first and second file names in order, wherever options sit among them.
        std::string input;
        std::string output;
    } cases[] = {
        {{"a.png", "b.png"}, 30, false, "a.png", "b.png"},
        {{"-n", "40", "a.png", "b.png"}, 40, false, "a.png", "b.png"},
        {{"-n40", "a.png", "b.png"}, 40, false, "a.png", "b.png"},
        {{"-qn", "40", "a.png", "b.png"}, 40, true, "a.png", "b.png"},
        {{"-qn40", "a.png", "b.png"}, 40, true, "a.png", "b.png"},
        {{"--patches=40", "a.png", "b.png"}, 40, false, "a.png", "b.png"},
        {{"--patches", "40", "a.png", "b.png"}, 40, false, "a.png", "b.png"},
        {{"--pat=7", "--qu", "a.png", "b.png"}, 7, true, "a.png", "b.png"},
        {{"--p", "1000", "a.png", "b.png"}, 1000, false, "a.png", "b.png"},
        {{"-n", "0001", "a.png", "b.png"}, 1, false, "a.png", "b.png"},
        {{"-n", "5", "-n", "6", "a.png", "b.png"}, 6, false, "a.png", "b.png"},  // the last one counts
        {{"a.png", "-q", "b.png", "-n", "2"}, 2, true, "a.png", "b.png"},        // options after names
        {{"-q", "--", "-n", "--help"}, 30, true, "-n", "--help"},                // names after --
        {{"-", "b.png"}, 30, false, "-", "b.png"},
        {{"--", "a.png", "b.png"}, 30, false, "a.png", "b.png"},
        {{"ñandú 1.png", "salida final.jpg"}, 30, false, "ñandú 1.png", "salida final.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Shown(c.arguments));
        const CliOptions options = ParseCliOptions(c.arguments);
        // A wrong action ends the whole test here, with the parser's message printed.
        ASSERT_EQ(options.action, Action::Run) << options.error;
        // The table covers bundled short options such as -qn40, unambiguous long prefixes such as
        // --pat and --p, leading zeros, repeats where the last wins, options after names and a
        // lone - as a name.
        EXPECT_EQ(options.patchCount, c.patches);
        EXPECT_EQ(options.quiet, c.quiet);
        EXPECT_EQ(options.input, c.input);
        // Names pass through unchanged, accents and spaces included.
        EXPECT_EQ(options.output, c.output);
    }
}

TEST(CliOptionsTest, ThreadCount)
{
    const struct {
        std::vector<std::string> arguments;
        // Every explicit value in the table lies within 1 to 256, the range the error messages
        // give.
        int threads;
    } cases[] = {
        {{"a.png", "b.png"}, 0},  // every core
        {{"-j", "2", "a.png", "b.png"}, 2},
        {{"-j1", "a.png", "b.png"}, 1},
        {{"-qj", "3", "a.png", "b.png"}, 3},
        {{"--threads=4", "a.png", "b.png"}, 4},
        {{"--t", "5", "a.png", "b.png"}, 5},
        {{"--hilos=6", "a.png", "b.png"}, 6},  // the Spanish spelling, still taken
        {{"--hil", "256", "a.png", "b.png"}, 256},
        {{"a.png", "b.png", "-j", "8", "-n", "5"}, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Shown(c.arguments));
        const CliOptions options = ParseCliOptions(c.arguments);
        ASSERT_EQ(options.action, Action::Run) << options.error;
        // --t and --hil show that both long spellings of this option can be shortened.
        EXPECT_EQ(options.threads, c.threads);
        // Every case names a.png first, even where options follow the names.
        EXPECT_EQ(options.input, "a.png");
    }
}

// --dpi has no short form, and leaves --p to --patches.
TEST(CliOptionsTest, Resolution)
{
    const struct {
        std::vector<std::string> arguments;
        int dotsPerInch;
        int patches;
    } cases[] = {
        {{"a.png", "b.png"}, 0, 30},  // none
        {{"--dpi=300", "a.png", "b.png"}, 300, 30},
        {{"--dpi", "1", "a.png", "b.png"}, 1, 30},
        {{"a.png", "b.png", "--d=10000"}, 10000, 30},
        {{"--dpi=00072", "--p", "5", "a.png", "b.png"}, 72, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Shown(c.arguments));
        const CliOptions options = ParseCliOptions(c.arguments);
        ASSERT_EQ(options.action, Action::Run) << options.error;
        // --d works as a prefix of --dpi, and 00072 reads as decimal 72.
        EXPECT_EQ(options.dotsPerInch, c.dotsPerInch);
        EXPECT_EQ(options.patchCount, c.patches);
    }
}

// The first --help or --version seen decides the action and later arguments go unchecked; a
// mistake met before it still gives a usage error.
TEST(CliOptionsTest, HelpAndVersionWinOverWhatFollows)
{
    const struct {
        std::vector<std::string> arguments;
        // Run where -- makes --help a file name.
        Action action;
    } cases[] = {
        {{"--help"}, Action::Help},
        {{"-h"}, Action::Help},
        {{"--he"}, Action::Help},
        {{"-qh"}, Action::Help},
        {{"a.png", "--help", "--frobnicate"}, Action::Help},
        {{"--version"}, Action::Version},
        {{"--v"}, Action::Version},
        {{"--version", "-n", "0"}, Action::Version},
        {{"-n", "0", "--help"}, Action::UsageError},  // read in order, as GNU tools do
        {{"--", "--help", "b.png"}, Action::Run},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Shown(c.arguments));
        EXPECT_EQ(ParseCliOptions(c.arguments).action, c.action);
    }
}

// Messages are compared in full, Spanish text and quoting included, so any rewording in the parser
// must change this table too.
TEST(CliOptionsTest, MistakesAreNamed)
{
    const struct {
        std::vector<std::string> arguments;
        // Too few or too many names, unknown or ambiguous options, arguments given to flags,
        // missing values and numbers out of range, each with its expected message.
        std::string error;
    } cases[] = {
        {{}, "faltan los archivos de entrada y de salida"},
        {{"a.png"}, "faltan los archivos de entrada y de salida"},
        {{"a.png", "b.png", "c.png"}, "sobran nombres de archivo"},
        {{"-x", "a.png", "b.png"}, "opción no válida: '-x'"},
        {{"-qx", "a.png", "b.png"}, "opción no válida: '-x'"},
        {{"-xq", "a.png", "b.png"}, "opción no válida: '-x'"},
        {{"--quiet", "-xq", "a.png", "b.png"}, "opción no válida: '-x'"},
        {{"-V", "a.png", "b.png"}, "opción no válida: '-V'"},
        {{"--frobnicate", "a.png", "b.png"}, "opción no reconocida: '--frobnicate'"},
        {{"a.png", "b.png", "--frob=3"}, "opción no reconocida: '--frob=3'"},
        {{"--=3", "a.png", "b.png"}, "la opción '--=3' es ambigua"},
        {{"--quiet=1", "a.png", "b.png"}, "la opción '--quiet' no admite argumentos"},
        {{"--q=1", "a.png", "b.png"}, "la opción '--quiet' no admite argumentos"},
        {{"--help=1"}, "la opción '--help' no admite argumentos"},
        {{"--version=2"}, "la opción '--version' no admite argumentos"},
        {{"a.png", "b.png", "-n"}, "la opción '-n' necesita un argumento"},
        {{"a.png", "b.png", "-qn"}, "la opción '-n' necesita un argumento"},
        {{"a.png", "b.png", "--patches"}, "la opción '--patches' necesita un argumento"},
        {{"a.png", "b.png", "--pa"}, "la opción '--patches' necesita un argumento"},
        {{"-n", "0", "a.png", "b.png"}, "el número de parches debe ser un entero de 1 a 1000: '0'"},
        {{"-j", "0", "a.png", "b.png"}, "el número de hilos debe ser un entero de 1 a 256: '0'"},
        {{"--threads=257", "a.png", "b.png"}, "el número de hilos debe ser un entero de 1 a 256: '257'"},
        {{"-j", "dos", "a.png", "b.png"}, "el número de hilos debe ser un entero de 1 a 256: 'dos'"},
        {{"a.png", "b.png", "-j"}, "la opción '-j' necesita un argumento"},
        {{"a.png", "b.png", "--hilos"}, "la opción '--hilos' necesita un argumento"},
        {{"a.png", "b.png", "--thr"}, "la opción '--threads' necesita un argumento"},
        {{"--h", "a.png", "b.png"}, "la opción '--h' es ambigua"},  // --help or --hilos
        {{"-n", "1001", "a.png", "b.png"}, "el número de parches debe ser un entero de 1 a 1000: '1001'"},
        {{"--patches=", "a.png", "b.png"}, "el número de parches debe ser un entero de 1 a 1000: ''"},
        {{"--patches", "-5", "a.png", "b.png"}, "el número de parches debe ser un entero de 1 a 1000: '-5'"},
        {{"-n", "0x10", "a.png", "b.png"}, "el número de parches debe ser un entero de 1 a 1000: '0x10'"},
        {{"--dpi=0", "a.png", "b.png"},
         "la resolución debe ser un entero de 1 a 10000 píxeles por pulgada: '0'"},
        {{"--dpi=10001", "a.png", "b.png"},
         "la resolución debe ser un entero de 1 a 10000 píxeles por pulgada: '10001'"},
        {{"--dpi=72.5", "a.png", "b.png"},
         "la resolución debe ser un entero de 1 a 10000 píxeles por pulgada: '72.5'"},
        {{"a.png", "b.png", "--dpi"}, "la opción '--dpi' necesita un argumento"},
        {{"-n", "99999999999", "a.png", "b.png"},
         "el número de parches debe ser un entero de 1 a 1000: '99999999999'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Shown(c.arguments));
        const CliOptions options = ParseCliOptions(c.arguments);
        EXPECT_EQ(options.action, Action::UsageError);
        // A bundle names its bad letter as -x wherever it sits, an empty prefix in --=3 matches
        // every long option, and --h matches both --help and --hilos; 0x10, 72.5, an empty value
        // and 99999999999 fail with the whole text quoted.
        EXPECT_EQ(options.error, c.error);
    }
}

// The C library keeps the parser's position between calls: a parse must not start where the
// last one stopped, nor inside a group it left half read.
TEST(CliOptionsTest, EveryParseStartsAfresh)
{
    // -x is met after -q, so this parse stops partway through the bundle.
    EXPECT_EQ(ParseCliOptions({"-qx", "a.png", "b.png"}).action, Action::UsageError);
    // Must read -h from the start of its own bundle, not resume where -qx stopped.
    EXPECT_EQ(ParseCliOptions({"-hq"}).action, Action::Help);
    const CliOptions options = ParseCliOptions({"-n", "9", "a.png", "b.png"});
    EXPECT_EQ(options.action, Action::Run);
    EXPECT_EQ(options.patchCount, 9);
    // No -q here, so quiet set by earlier parses must not carry over.
    EXPECT_FALSE(options.quiet);
    // The first name must come from this call's own list, not from where the previous call ended.
    EXPECT_EQ(ParseCliOptions({"x.png", "y.png"}).input, "x.png");
}

}  // namespace
}  // namespace vitralis::cli
