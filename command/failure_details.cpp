/*
 * Turns failure codes into Spanish sentences that name the file in «» quotes, say why it failed
 * and suggest what to try. SaveFailureDetail and UnreadableDetail switch on the code. Size limits
 * come from the output format that OutputFormatOfFile finds for the file name. A known errno is
 * worded through SystemErrorText, and a library's message is quoted. SaveFailure::None and any
 * unlisted value give an empty string.
 */
#include "command/failure_details.h"

#include <algorithm>
#include <limits>

#include "command/system_error_text.h"
#include "imagefiles/writers/output_format.h"

namespace vitralis {

namespace {

std::string Quoted(const std::string& fileName)
{
    return "«" + fileName + "»";
}

// Thousands apart with a space, as Spanish writes them: "16 383".
std::string Grouped(std::int64_t value)
{
    std::string digits = std::to_string(value);
    // The spaces are inserted from the right, so earlier positions stay valid: 1234567 becomes
    // "1234 567", then "1 234 567".
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), " ");
    }
    return digits;
}

// The limit the format's row gives, in the words of one sentence.
std::string TooLargeDetail(const std::string& fileName)
{
    const OutputFormat& format = OutputFormatOfFile(fileName);
    const FormatLimits& limits = format.limits;
    const std::string advice = ". Pruebe con menos parches o con otro formato, como .png.";
    // A byte limit takes precedence and is rounded to the nearest GiB: adding half a GiB (2^29)
    // and shifting by 30 turns 4294967295 into 4.
    if (limits.maxCountedBytes != 0) {
        const std::uint64_t gibibytes = (limits.maxCountedBytes + (std::uint64_t{1} << 29)) >> 30;
        return "Un archivo " + std::string(format.name) + " no puede pasar de " + std::to_string(gibibytes) +
               " GiB, y " + Quoted(fileName) + " los pasaría" + advice;
    }
    // When no byte limit is given, a side limit is used, then a pixel limit; a zero field means
    // the format sets no limit of that kind.
    const std::string limit =
        limits.maxSide != 0     ? "admite como mucho " + Grouped(limits.maxSide) + " píxeles por lado"
        : limits.maxPixels != 0 ? "admite como mucho " + Grouped(limits.maxPixels) + " píxeles"
                                : "no admite una imagen tan grande";
    return "El formato de " + Quoted(fileName) + " " + limit + advice;
}

std::string TooSmallDetail(const std::string& fileName)
{
    const OutputFormat& format = OutputFormatOfFile(fileName);
    return std::string(format.name) + " necesita al menos " + std::to_string(format.limits.minSide) +
           " píxeles por lado, y " + Quoted(fileName) +
           " tendría menos. Pruebe con más parches o con otro formato, como .png.";
}

}  // namespace

std::string SaveFailureDetail(SaveFailure failure, const std::string& fileName, const FailureCause& cause)
{
    const std::string file = Quoted(fileName);
    switch (failure) {
    case SaveFailure::None:
        // Falls through to the empty string at the end.
        break;
    case SaveFailure::NoExtension:
        return file + " no tiene extensión. Añada una, como .png o .jpg, para elegir el formato.";
    case SaveFailure::UnknownFormat:
        return "La extensión de " + file +
               " no corresponde a ningún formato que se pueda escribir. Pruebe con .png o .jpg.";
    case SaveFailure::FolderMissing:
        return "La carpeta de " + file + " no existe. Elija una carpeta que exista.";
    case SaveFailure::FolderNotWritable:
        return "No se puede escribir en la carpeta de " + file + ". Elija otra carpeta.";
    case SaveFailure::NotAPlainFile:
        return file + " es una carpeta o no es un archivo normal. Elija otro nombre.";
    case SaveFailure::FolderInTheWay:
        return "Junto a " + file +
               " ya hay una carpeta o un enlace con el nombre de su carpeta de teselas, y no es la "
               "pirámide de ese archivo. Elija otro nombre.";
    case SaveFailure::TargetProtected:
        return file + " está protegido contra escritura. Elija otro nombre.";
    case SaveFailure::DiskFull:
        return "No queda espacio en el disco para " + file + ". Libere espacio o elija otro disco.";
    case SaveFailure::TooLargeForFormat:
        return TooLargeDetail(fileName);
    case SaveFailure::TooSmallForFormat:
        return TooSmallDetail(fileName);
    case SaveFailure::WriteError:
        // An error of 0 means no errno is known, so only the failure itself is stated.
        return cause.error != 0 ? "No se pudo escribir " + file + ": " + SystemErrorText(cause.error) + "."
                                : "No se pudo escribir " + file + ".";
    case SaveFailure::EncoderFailed:
        // The encoder's own words are quoted only when it gave some.
        if (!cause.library.empty()) {
            return "No se pudo escribir " + file + ": el codificador falló y dijo «" + cause.library +
                   "». Pruebe con otro formato, como .png.";
        }
        return "No se pudo escribir " + file + ". Pruebe con otro formato, como .png.";
    }
    return {};
}

std::string OnePieceMemoryDetail(const std::string& fileName, std::uint64_t neededBytes)
{
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    // The byte count is rounded up to whole MiB, so 3 MiB plus one byte shows as 4. The clamp
    // keeps the cast to a signed value in range.
    const auto mebibytes = static_cast<std::int64_t>(std::min<std::uint64_t>(
        neededBytes / kMiB + (neededBytes % kMiB != 0), std::numeric_limits<std::int64_t>::max()));
    return Quoted(fileName) + " se guarda de una vez: el resultado y su codificación necesitarían unos " +
           Grouped(mebibytes) +
           " MiB de memoria. Pruebe con menos parches o con un formato que se guarda por partes, como .png.";
}

std::string UnreadableDetail(UnreadableReason reason, const std::string& fileName, const FailureCause& cause)
{
    const std::string file = Quoted(fileName);
    // The library's words are English: they follow ours as its own.
    const std::string libraryWords =
        cause.library.empty() ? "" : " La biblioteca dijo «" + cause.library + "».";
    switch (reason) {
    case UnreadableReason::Missing:
        return file + " no existe. Elija otro archivo.";
    case UnreadableReason::NotAFile:
        return file + " no es un archivo normal. Elija una imagen.";
    case UnreadableReason::NoAccess:
        return "No hay permiso para leer " + file + ".";
    case UnreadableReason::NotAPicture:
        return file + " no es una imagen en un formato que el programa lea. Pruebe con PNG, JPEG o BMP.";
    case UnreadableReason::CutShort:
        // The library's words are appended only for cut or damaged files, where the reason alone
        // does not explain the failure.
        return file + " está cortado: le falta el final. Pruebe con una copia completa." + libraryWords;
    case UnreadableReason::Damaged:
        return file + " está dañado o usa una variante que el programa no lee." + libraryWords;
    case UnreadableReason::ReadFailed:
        // As with writes, the errno is worded only when one is known.
        return cause.error != 0 ? "No se pudo leer " + file + ": " + SystemErrorText(cause.error) + "."
                                : "No se pudo leer " + file + ".";
    }
    // A reason outside the listed values gives an empty string.
    return {};
}

}  // namespace vitralis
