/*
 * Predicts, from the arguments and the environment, whether Qt will open an X display and which
 * one, then tests that display with a throwaway xcb connection. In XDisplayQtNeeds, "-platform"
 * and "-display" arguments override QT_QPA_PLATFORM and DISPLAY. With no platform named it falls
 * back to xcb, except in a Wayland session, and it returns nullopt unless every platform entry is
 * xcb. CanOpenXDisplay connects and at once disconnects, and NoDisplayMessage words the failure
 * for the user.
 */
#include "app/display_check.h"

#include <cstdlib>
#include <sstream>

#include <xcb/xcb.h>

namespace vitralis {

namespace {

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    // An unset variable reads as empty, so callers treat unset and set-to-empty alike.
    return value == nullptr ? std::string() : std::string(value);
}

// Qt reads "-name value" and "--name value" alike.
bool IsOption(const std::string& argument, const char* name)
{
    return argument == std::string("-") + name || argument == std::string("--") + name;
}

// "xcb;offscreen" is tried in order; "xcb:option=value" carries options for the plugin.
bool OnlyX(const std::string& platforms)
{
    std::istringstream list(platforms);
    std::string entry;
    bool any = false;
    while (std::getline(list, entry, ';')) {
        // Splitting at ':' drops the plugin options, so "xcb:foo=1" counts as xcb, while
        // "xcb;wayland" returns false at its second entry.
        if (entry.substr(0, entry.find(':')) != "xcb") {
            return false;
        }
        any = true;
    }
    // A list with no entries gives false; an empty entry, as in ";xcb", is not "xcb" and also
    // gives false.
    return any;
}

}  // namespace

std::optional<std::string> XDisplayQtNeeds(const std::vector<std::string>& arguments)
{
    std::string platform = Environment("QT_QPA_PLATFORM");
    std::optional<std::string> display;
    // The bound i + 1 < size keeps a value after each option, so an option in last place, having
    // none, is ignored; a later occurrence of the same option replaces an earlier one.
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (IsOption(arguments[i], "platform")) {
            platform = arguments[++i];
        } else if (IsOption(arguments[i], "display")) {
            display = arguments[++i];
        }
    }
    if (platform.empty()) {
        // Qt's own default is X, but a Wayland session may lead it elsewhere.
        if (!Environment("WAYLAND_DISPLAY").empty() || Environment("XDG_SESSION_TYPE") == "wayland") {
            return std::nullopt;
        }
        platform = "xcb";
    }
    if (!OnlyX(platform)) {
        return std::nullopt;
    }
    // An explicit -display beats $DISPLAY; with neither, "" is returned, which CanOpenXDisplay
    // passes to xcb as a null name.
    return display.value_or(Environment("DISPLAY"));
}

bool CanOpenXDisplay(const std::string& display)
{
    xcb_connection_t* connection = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
    // xcb_connect returns a connection object even when it fails, so the error state is read from
    // it and the object is disconnected in both cases.
    const bool opened = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return opened;
}

std::string NoDisplayMessage(const std::string& display)
{
    const std::string which =
        display.empty() ? std::string("(DISPLAY no está definida)") : "«" + display + "»";
    return "vitralis: no se puede abrir la pantalla " + which +
           ". Inicie vitralis en una sesión gráfica, o use vitralis-cli para trabajar sin ventana.";
}

}  // namespace vitralis
