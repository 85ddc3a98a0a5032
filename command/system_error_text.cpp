/*
 * Turns an errno into a Spanish clause: the fixed table's text for the errors it lists, otherwise
 * the C library's text with the number added.
 */
#include "command/system_error_text.h"

#include <cerrno>
#include <cstring>

namespace vitralis {

namespace {

// One errno and the clause shown for it.
struct ErrorText {
    int error;
    const char* text;
};

// The errors a load or a save meets in practice.
constexpr ErrorText kErrorTexts[] = {
    {EACCES, "no hay permiso"},
    {EPERM, "el sistema no permite la operación"},
    {EROFS, "el disco solo admite lectura"},
    {ENOSPC, "no queda espacio en el disco"},
    {EDQUOT, "se ha agotado el espacio que el usuario tiene asignado en el disco"},
    {EFBIG, "el archivo pasaría del tamaño máximo permitido"},
    {EIO, "el disco dio un error de lectura o escritura"},
    {ENOENT, "el archivo o su carpeta no existe"},
    {ENOTDIR, "una parte de la ruta no es una carpeta"},
    {EISDIR, "es una carpeta"},
    {ENAMETOOLONG, "el nombre es demasiado largo"},
    {ELOOP, "hay demasiados enlaces simbólicos seguidos"},
    {EMFILE, "el programa tiene demasiados archivos abiertos"},
    {ENFILE, "el sistema tiene demasiados archivos abiertos"},
    {ENOMEM, "no hay memoria suficiente"},
    {EBUSY, "el archivo o el disco está ocupado"},
    {ETXTBSY, "el archivo está en uso"},
    {EXDEV, "el archivo y su destino están en discos distintos"},
    {ENXIO, "el dispositivo no está disponible"},
    {ENODEV, "el dispositivo no está disponible"},
    {ESTALE, "el archivo de red ya no está disponible"},
    {ETIMEDOUT, "el disco de red no respondió a tiempo"},
    {EOPNOTSUPP, "el sistema de archivos no admite la operación"},
    {EINVAL, "el sistema de archivos no admite la operación"},
    {EOVERFLOW, "el archivo es demasiado grande para el sistema"},
    {EAGAIN, "el recurso no está disponible por ahora"},
};

}  // namespace

std::string SystemErrorText(int error)
{
    // Linear search where the first match wins, so an errno listed twice would take its earlier
    // text.
    for (const ErrorText& entry : kErrorTexts) {
        if (entry.error == error) {
            return entry.text;
        }
    }
    // The C library's words, in whatever language its locale gives.
    char buffer[256] = {};
    // The GNU form of strerror_r returns the text's pointer, which may be a static string rather
    // than buffer, so the pointer is read and not buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    // The number is kept so an error without a text of its own can be told apart whatever the
    // locale's words.
    return std::string("el sistema dijo «") + text + "» (error " + std::to_string(error) + ")";
}

}  // namespace vitralis
