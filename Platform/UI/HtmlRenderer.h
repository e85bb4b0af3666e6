#pragma once
// Renders a window as HTML with CSS that shows its modifiers faithfully enough for a person to
// judge the screen: stacks as flexbox, frames, padding, fonts, colours of the window's scheme,
// shapes with fill, stroke and shadow, gradients, presented sheets and alerts, charts as SVG,
// symbols as icons of the built-in icon set, pictures by content hash.
//
// Every element carries `data-id`: its key (Element::key), short and the same while its identity
// lives; the wrappers modifiers add and the parts a control draws carry the key with a suffix
// ("k3:w0", "k3:input"). The page is patched keyed by these instead of replaced. Controls carry
// `data-ev` (the event they send; `data-target` names the element the event is for where it is not
// their own). An element marked ownedByPage() carries `data-owned`.
// Hit testing follows the framework: shapes, fills and the content of overlays and backgrounds
// take no clicks unless they are interactive or have a content shape; allowsHitTesting(false)
// and disabled controls take none; inside a button only nested controls take clicks, so a click
// lands on the innermost interactive element. A content shape makes the hit area the box of the
// modifier it follows (after a frame, the frame's whole box: that box carries the element's tap,
// pointer and long press, `data-target` naming the element); before any such modifier, the
// element's own box. Main executor only (reads the window's elements).
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform::ui {

class Window;
struct Element;
struct Bitmap;
class AwaitedPicture;
struct PageNode;

struct HtmlRenderOptions {
    // The address the page loads a picture from; default "/img/<contentHash>". Called for every
    // picture the render shows, also those of nodes kept from an earlier render.
    std::function<std::string(const std::shared_ptr<const Bitmap>&)> imageSource;
    // The address of a picture the page asks for before the app has it (Image(bitmap, awaited));
    // none: such an image is shown as its bitmap, or as nothing while there is none. Called for
    // every one the render shows, as imageSource is.
    std::function<std::string(const std::shared_ptr<AwaitedPicture>&)> awaitedSource;
    // The address a button's download (Node::download) is fetched from; default
    // "/download/<contentHash>". Called for every download the render shows, as imageSource is.
    std::function<std::string(const std::shared_ptr<const std::string>& bytes, const std::string& fileName)>
        downloadSource;
    // Keep the nodes made of each element on the element (Element::rendered) and take them back in
    // later renders while the element lives on: what did not change is the same node, made once.
    // One renderer per window may do this (the window host).
    bool reuseRendered = false;
};

class HtmlRenderer {
public:
    using Options = HtmlRenderOptions;

    // The window's content: the root element followed by the presented layers.
    static std::string renderBody(const Window& window, const Options& options = {});
    // The same as page nodes: the children of the returned node (private to Platform/UI).
    static std::shared_ptr<const PageNode> renderTree(const Window& window, const Options& options = {});
    // A full page: style sheet, icon sprite, the body inside <div id="root">, and `script`
    // (inline) at the end.
    static std::string renderPage(const Window& window, const std::string& title, const std::string& script = {});
    static std::string styleSheet();
    // The <svg> of symbol icons that icons in the body refer to; part of every page, outside #root.
    static std::string_view iconSprite();
    // Text made safe for HTML content and attribute values.
    static std::string escape(const std::string& text);
    // 64 lower-case hexadecimal digits of the SHA-256 of the picture's bytes.
    static std::string contentHash(const Bitmap& bitmap);
    static std::string contentHash(std::string_view bytes);
};

}  // namespace platform::ui
