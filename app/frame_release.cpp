#include "app/frame_release.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <QWidget>
#include <QX11Info>

#include <xcb/xcb.h>

namespace vitralis {

namespace {

// A window manager takes a frame away within milliseconds; on a loaded machine it can take
// a few hundred. One that keeps the frame shown costs this much once per closing.
constexpr auto kFrameWait = std::chrono::milliseconds(1000);
constexpr auto kFramePoll = std::chrono::milliseconds(2);

// The child of the root window that holds `window`: its frame, or itself when unframed.
xcb_window_t TopLevelAncestor(xcb_connection_t* connection, xcb_window_t window)
{
    for (;;) {
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
        if (tree == nullptr) {
            return window;
        }
        const bool underRoot = tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE;
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        if (underRoot) {
            return window;
        }
        window = parent;
    }
}

bool IsViewable(xcb_connection_t* connection, xcb_window_t window)
{
    xcb_generic_error_t* error = nullptr;
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), &error);
    std::free(error);  // the frame is gone: as good as hidden
    const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return viewable;
}

}  // namespace

void ReleaseFrameBeforeHiding(QWidget& window)
{
    if (!QX11Info::isPlatformX11() || !window.isVisible() || !window.testAttribute(Qt::WA_WState_Created)) {
        return;
    }
    xcb_connection_t* connection = QX11Info::connection();
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_window_t frame = TopLevelAncestor(connection, id);
    if (frame == id) {
        return;
    }
    xcb_unmap_window(connection, id);
    xcb_flush(connection);
    const auto deadline = std::chrono::steady_clock::now() + kFrameWait;
    while (IsViewable(connection, frame) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kFramePoll);
    }
}

}  // namespace vitralis
