#include "cli/cli_options.h"

#include <getopt.h>

#include <cstring>

#include "command/patch_count.h"

namespace vitralis::cli {

namespace {

// --version and --dpi have no short form, so their codes are no character that could be a
// short option.
constexpr int kVersion = 256;
constexpr int kDpi = 257;

const option kLongOptions[] = {
    {"patches", required_argument, nullptr, 'n'},
    {"threads", required_argument, nullptr, 'j'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {"dpi", required_argument, nullptr, kDpi},
    // The Spanish spelling of --threads, which scripts may still use.
    {"hilos", required_argument, nullptr, 'j'},
    {nullptr, 0, nullptr, 0},
};

// Plain decimal digits only: a count on a command line is never hexadecimal or signed.
bool ParseCount(const std::string& text, int least, int most, int& count)
{
    if (text.empty() || text.size() > 5) {
        return false;
    }
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    if (value < least || value > most) {
        return false;
    }
    count = value;
    return true;
}

CliOptions Failure(const std::string& error)
{
    CliOptions options;
    options.action = CliOptions::Action::UsageError;
    options.error = error;
    return options;
}

// What an argument such as "--pat=5" names: the option, or null when it names none or several.
const option* FindLongOption(const std::string& argument, bool& ambiguous)
{
    const std::string name = argument.substr(2, argument.find('=') - 2);
    const option* found = nullptr;
    int matches = 0;
    for (const option* o = kLongOptions; o->name != nullptr; ++o) {
        if (name == o->name) {
            return o;
        }
        if (std::strncmp(o->name, name.c_str(), name.size()) == 0) {
            found = o;
            ++matches;
        }
    }
    ambiguous = matches > 1;
    return matches == 1 ? found : nullptr;
}

// Why getopt_long refused an option, in the words of the GNU tools. After a refusal of a long
// option, or of a missing value, getopt has stepped past the refused argument: it is `last`.
// An unknown short option may sit inside a group, so only its letter is known.
std::string Refusal(int code, int shortOption, const std::string& last)
{
    const bool missingValue = code == ':';
    const bool longOption =
        last.rfind("--", 0) == 0 && (missingValue || shortOption == 0 || shortOption == 'q' ||
                                     shortOption == 'h' || shortOption == kVersion);
    if (!longOption) {
        const std::string shown = "-" + std::string(1, static_cast<char>(shortOption));
        return missingValue ? "la opción '" + shown + "' necesita un argumento"
                            : "opción no válida: '" + shown + "'";
    }
    bool ambiguous = false;
    const option* found = FindLongOption(last, ambiguous);
    if (found == nullptr) {
        return ambiguous ? "la opción '" + last + "' es ambigua" : "opción no reconocida: '" + last + "'";
    }
    const std::string shown = std::string("--") + found->name;
    return missingValue ? "la opción '" + shown + "' necesita un argumento"
                        : "la opción '" + shown + "' no admite argumentos";
}

}  // namespace

CliOptions ParseCliOptions(const std::vector<std::string>& arguments)
{
    // getopt_long reorders the pointers, so it gets copies of both the strings and the array.
    std::vector<std::string> texts;
    texts.reserve(arguments.size() + 1);
    texts.emplace_back("vitralis-cli");
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    const int argc = static_cast<int>(texts.size());

    CliOptions options;
    optind = 0;  // 0, not 1: glibc then also forgets where the previous parse stopped
    opterr = 0;  // the messages are ours
    for (;;) {
        const int c = getopt_long(argc, argv.data(), ":n:j:qh", kLongOptions, nullptr);
        if (c == -1) {
            break;
        }
        switch (c) {
        case 'n':
            if (!ParseCount(optarg, kMinPatchCount, kMaxPatchCount, options.patchCount)) {
                return Failure("el número de parches debe ser un entero de " +
                               std::to_string(kMinPatchCount) + " a " + std::to_string(kMaxPatchCount) +
                               ": '" + std::string(optarg) + "'");
            }
            break;
        case 'j':
            if (!ParseCount(optarg, 1, kMaxThreads, options.threads)) {
                return Failure("el número de hilos debe ser un entero de 1 a " + std::to_string(kMaxThreads) +
                               ": '" + std::string(optarg) + "'");
            }
            break;
        case kDpi:
            if (!ParseCount(optarg, 1, kMaxDotsPerInch, options.dotsPerInch)) {
                return Failure("la resolución debe ser un entero de 1 a " + std::to_string(kMaxDotsPerInch) +
                               " píxeles por pulgada: '" + std::string(optarg) + "'");
            }
            break;
        case 'q':
            options.quiet = true;
            break;
        case 'h':
            options.action = CliOptions::Action::Help;
            return options;
        case kVersion:
            options.action = CliOptions::Action::Version;
            return options;
        default:
            return Failure(Refusal(c, optopt, optind > 1 ? argv[optind - 1] : ""));
        }
    }
    const int files = argc - optind;
    if (files != 2) {
        return Failure(files < 2 ? "faltan los archivos de entrada y de salida"
                                 : "sobran nombres de archivo");
    }
    options.input = argv[optind];
    options.output = argv[optind + 1];
    return options;
}

const char* UsageLine()
{
    return "Uso: vitralis-cli [-n|--patches N] [-j|--threads N] [--dpi N] [-q|--quiet] ENTRADA SALIDA";
}

const char* TryHelpLine()
{
    return "Pruebe 'vitralis-cli --help' para más información.";
}

const char* HelpText()
{
    static const std::string text =
        "Convierte una imagen en un vitral de N × N copias de sí misma, cada una con el\n"
        "color de su parte de la imagen.\n"
        "\n"
        "  -n, --patches=N  parches por lado, de " +
        std::to_string(kMinPatchCount) + " a " + std::to_string(kMaxPatchCount) + " (" +
        std::to_string(kDefaultPatchCount) +
        " si no se indica)\n"
        "  -j, --threads=N  hilos del trabajo, de 1 a " +
        std::to_string(kMaxThreads) +
        ": los que dibujan los parches,\n"
        "                   los que comprimen el resultado y los de la biblioteca de\n"
        "                   imágenes (uno por núcleo si no se indica; 1 lo hace todo en\n"
        "                   un solo hilo); también --hilos=N\n"
        "      --dpi=N      resolución de impresión que se guarda con el resultado, en\n"
        "                   píxeles por pulgada, de 1 a " +
        std::to_string(kMaxDotsPerInch) +
        " (PNG, JPEG, TIFF y BMP la\n"
        "                   guardan; con otro formato se avisa y se guarda sin ella)\n"
        "  -q, --quiet      sin barra de progreso ni tamaño de impresión\n"
        "  -h, --help       muestra esta ayuda y termina\n"
        "      --version    muestra la versión y termina\n"
        "\n"
        "Cada parche mide 100 píxeles de ancho. SALIDA se escribe en el formato que indica\n"
        "su extensión (.png, .jpg, .bmp, .tif, .webp...) y reemplaza cualquier archivo de\n"
        "ese nombre.\n"
        "\n"
        "Estado de salida: 0 si se guardó el resultado; 1 si no se pudo leer la imagen,\n"
        "no se pudo escribir el resultado o el trabajo fue rechazado; 2 si los argumentos\n"
        "no son válidos.\n";
    return text.c_str();
}

}  // namespace vitralis::cli
