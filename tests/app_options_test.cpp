// The desktop application's own arguments: --help and --version before Qt's options are
// taken, and nothing else after.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_options.h"

namespace vitralis {
namespace {

using Action = AppOptions::Action;

// Each row gives arguments and the action and error that ParseAppOptions must return. The rows
// show "--he" and "--vers" taken as abbreviations, "--version" winning over a later "--help", Qt's
// "-platform offscreen" passed over, and anything after "--" refused.
TEST(AppOptionsTest, Table)
{
    const struct {
        std::vector<std::string> arguments;
        Action action;
        std::string error;
    } cases[] = {
        {{}, Action::Run, ""},
        {{"--"}, Action::Run, ""},
        {{"--help"}, Action::Help, ""},
        {{"-h"}, Action::Help, ""},
        {{"--he"}, Action::Help, ""},
        {{"-platform", "offscreen", "--help"}, Action::Help, ""},
        {{"--version"}, Action::Version, ""},
        {{"--vers"}, Action::Version, ""},
        {{"--version", "--help"}, Action::Version, ""},
        {{"foto.jpg"}, Action::UsageError, "argumento no reconocido: 'foto.jpg'"},
        {{"--helpme"}, Action::UsageError, "argumento no reconocido: '--helpme'"},
        {{"-hq"}, Action::UsageError, "argumento no reconocido: '-hq'"},
        {{"--", "--help"}, Action::UsageError, "argumento no reconocido: '--help'"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& argument : c.arguments) {
            shown += "[" + argument + "] ";
        }
        // Labels failures with the row's arguments in brackets, so an empty list shows as nothing
        // and "--" stays visible.
        SCOPED_TRACE(shown);
        const AppOptions options = ParseAppOptions(c.arguments);
        EXPECT_EQ(options.action, c.action);
        EXPECT_EQ(options.error, c.error);
    }
}

}  // namespace
}  // namespace vitralis
