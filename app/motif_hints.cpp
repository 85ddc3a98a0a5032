/*
 * Writes a _MOTIF_WM_HINTS property on a window's X11 id through Qt's xcb connection. The atom is
 * interned by name, five 32-bit fields are filled, they replace the property, and the request is
 * flushed at once. The flags mark both the functions and decorations fields as set. Functions
 * allow move and close; decorations give a border, a title and a menu.
 */
#include "app/motif_hints.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <QWidget>
#include <QX11Info>

#include <xcb/xcb.h>

namespace vitralis {

namespace {

// The layout of _MOTIF_WM_HINTS: five 32-bit fields.
struct MotifHints {
    // Field order and widths match the property's five 32-bit items, since the whole struct is
    // sent as five items of format 32.
    std::uint32_t flags;
    std::uint32_t functions;
    std::uint32_t decorations;
    std::int32_t inputMode;
    std::uint32_t status;
};

constexpr std::uint32_t kHasFunctions = 1u << 0;
constexpr std::uint32_t kHasDecorations = 1u << 1;
constexpr std::uint32_t kFunctionMove = 1u << 2;
constexpr std::uint32_t kFunctionClose = 1u << 5;
constexpr std::uint32_t kDecorationBorder = 1u << 1;
constexpr std::uint32_t kDecorationTitle = 1u << 3;
constexpr std::uint32_t kDecorationMenu = 1u << 4;

}  // namespace

void AnnounceMoveAndCloseOnly(QWidget& window)
{
    if (!QX11Info::isPlatformX11()) {
        return;
    }
    xcb_connection_t* connection = QX11Info::connection();
    const char* const name = "_MOTIF_WM_HINTS";
    // With only_if_exists 0 the server creates the atom if it lacks it; a null reply means the
    // request failed, and nothing is written.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    if (atom == nullptr) {
        return;
    }
    const MotifHints hints{kHasFunctions | kHasDecorations, kFunctionMove | kFunctionClose,
                           kDecorationBorder | kDecorationTitle | kDecorationMenu, 0, 0};
    // Qt writes its own hints when it makes the window: ours replace them.
    const auto id = static_cast<xcb_window_t>(window.winId());
    // The atom serves as both the property's name and its type.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom->atom, atom->atom, 32, 5, &hints);
    xcb_flush(connection);
    // The reply was allocated by xcb and is freed with free once its atom has been used.
    std::free(atom);
}

}  // namespace vitralis
