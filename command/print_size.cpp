/*
 * Builds the notes on print size and on a format without resolution, turning pixels at a given
 * pixels per inch into centimetres with a decimal comma and spaces between thousands.
 */
#include "command/print_size.h"

#include <cmath>
#include <cstdint>

namespace vitralis {

namespace {

// Tenths of a centimetre, written as Spanish writes them: "25,4", "2 540,0".
std::string Centimetres(int pixels, int dotsPerInch)
{
    // Pixels over dpi give inches, times 25.4 tenths of a centimetre: 3000 px at 300 dpi is 254
    // tenths, "25,4".
    const auto tenths = static_cast<std::int64_t>(std::llround(pixels * 25.4 / dotsPerInch));
    std::string whole = std::to_string(tenths / 10);
    // Spaces go in from the right, so earlier positions stay put: "1234567" becomes "1 234 567".
    for (auto at = static_cast<std::ptrdiff_t>(whole.size()) - 3; at > 0; at -= 3) {
        whole.insert(static_cast<std::size_t>(at), " ");
    }
    return whole + "," + std::to_string(tenths % 10);
}

}  // namespace

std::string PrintSizeNote(int dotsPerInch, int width, int height)
{
    return "A " + std::to_string(dotsPerInch) + " píxeles por pulgada, el resultado se imprime a " +
           Centimetres(width, dotsPerInch) + " × " + Centimetres(height, dotsPerInch) + " cm.";
}

std::string ResolutionNotHeldNote(const std::string& fileName, int dotsPerInch)
{
    return "El formato de «" + fileName + "» no guarda la resolución: se guarda sin los " +
           std::to_string(dotsPerInch) + " píxeles por pulgada.";
}

}  // namespace vitralis
