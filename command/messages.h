// The texts the user reads, in one place.
#pragma once

namespace vitralis::messages {

// Also shown for refused patchworks whose kind has no text of its own.
inline constexpr const char* kCannotRead = "No se puede leer el archivo de imagen.";
// Shown with the failure's detail when a save is refused or fails.
inline constexpr const char* kCannotWrite = "No se puede escribir el resultado.";
inline constexpr const char* kZeroPatchHeight =
    "La imagen es demasiado ancha para su altura: los parches no tendrían ni un píxel de alto.";
// Shown alone, with no detail, when the load reports the picture too large.
inline constexpr const char* kSourceTooLarge =
    "La imagen es demasiado grande para abrirla con la memoria disponible.";
inline constexpr const char* kResultTooLarge =
    "El resultado no cabe en la memoria disponible. Pruebe con menos parches.";

}  // namespace vitralis::messages
