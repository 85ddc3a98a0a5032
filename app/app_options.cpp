/*
 * Parses the desktop program's arguments in two passes and answers them. The first pass stops at a
 * "--" and returns Help or Version as soon as "-h" or an abbreviation of "--help" or "--version"
 * appears. The second pass makes the first argument other than "--" a usage error.
 * AnswerAppOptions then prints to standard output or standard error, according to the chosen
 * action, and returns the exit status.
 */
#include "app/app_options.h"

#include <cstdio>

namespace vitralis {

namespace {

// "--he" reads as "--help", as GNU tools read abbreviations; "--" alone is no abbreviation.
bool Abbreviates(const std::string& argument, const std::string& option)
{
    // rfind at position 0 matches `argument` only as a prefix of `option`. "--ver" (size 5)
    // matches "--version" and gives true. "--version=1" is longer than the option, is never found,
    // and so is no abbreviation.
    return argument.size() > 2 && option.rfind(argument, 0) == 0;
}

}  // namespace

AppOptions ParseAppOptions(const std::vector<std::string>& arguments)
{
    AppOptions options;
    for (const std::string& argument : arguments) {
        // Arguments after "--" are not searched for help or version, so ["--", "--help"] leaves
        // the first pass with Run.
        if (argument == "--") {
            break;
        }
        if (argument == "-h" || Abbreviates(argument, "--help")) {
            options.action = AppOptions::Action::Help;
            return options;
        }
        if (Abbreviates(argument, "--version")) {
            options.action = AppOptions::Action::Version;
            return options;
        }
    }
    // Reached only when neither help nor version came before a "--". The first argument other than
    // "--" becomes the error wherever it stands, so ["--", "x"] is a usage error as well.
    for (const std::string& argument : arguments) {
        if (argument != "--") {
            options.action = AppOptions::Action::UsageError;
            options.error = "argumento no reconocido: '" + argument + "'";
            break;
        }
    }
    return options;
}

int AnswerAppOptions(const AppOptions& options)
{
    switch (options.action) {
    case AppOptions::Action::Help:
        std::printf("%s\n\n%s", AppUsageLine(), AppHelpText());
        return 0;
    case AppOptions::Action::Version:
        std::printf("vitralis %s\n", VITRALIS_VERSION);
        return 0;
    case AppOptions::Action::UsageError:
        std::fprintf(stderr, "vitralis: %s\n%s\nPruebe 'vitralis --help' para más información.\n",
                     options.error.c_str(), AppUsageLine());
        // A command-line mistake gets status 2, apart from the 0 that help and version return.
        return 2;
    case AppOptions::Action::Run:
        break;
    }
    // Run prints nothing and returns 0, so main goes on to open the window.
    return 0;
}

const char* AppUsageLine()
{
    return "Uso: vitralis [OPCIÓN]...";
}

const char* AppHelpText()
{
    return "Abre la ventana de Vitralis de imágenes, que convierte una imagen en un vitral de\n"
           "N × N copias de sí misma, cada una con el color de su parte de la imagen.\n"
           "\n"
           "  -h, --help     muestra esta ayuda y termina\n"
           "      --version  muestra la versión y termina\n"
           "\n"
           "Admite también las opciones comunes de las aplicaciones Qt, como -platform o\n"
           "-style. Para trabajar sin ventana, use vitralis-cli.\n";
}

}  // namespace vitralis
