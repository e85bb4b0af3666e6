/*
 * Lists the libraries with controls that change the model directly. The sheet holds no draft: a
 * tap calls the model with a library id, the observed state changes, and body() builds the rows
 * again in their new order.
 */
#include "VarnuIOS/watch/screens/EmbyLibrarySettingsView.h"

#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/look/AppTheme.h"

namespace varnu {

using namespace platform::ui;

Node EmbyLibrarySettingsView::body() {
    auto model = environmentObject<EmbyModel>();
    auto dismiss = environment().dismiss;
    // The preferences are kept as a snapshot for the hidden test below; the other two are observed
    // just to bring a new build.
    const auto preferences = observe(model->libraryPreferences).get();
    observe(model->libraries);
    observe(model->libraryItemsByID);
    std::vector<Node> rows;
    const auto libraries = model->visibleLibraries();
    for (std::size_t i = 0; i < libraries.size(); ++i) {
        const EmbyLibrary& library = libraries[i];
        const bool hidden = preferences.hidden.contains(library.id);
        // The buttons capture this copy of the id and not the loop's reference, which ends with
        // the local vector.
        const std::string id = library.id;
        const std::string tag = std::to_string(i);
        // The icon shows the present state, the accessibility label names what a tap will do: a
        // hidden library has the crossed eye and the label for showing it.
        Node visibility = Button(Image(hidden ? "eye.slash" : "eye"), [model, id] { model->toggleLibraryHidden(id); });
        visibility.buttonStyle("borderless")
            .accessibilityLabel(hidden ? "显示媒体库" : "隐藏媒体库")
            .accessibilityIdentifier("librarySettings.visibility." + tag);
        // Neither move button is disabled at the ends, so the first row can still send -1 and the
        // last row 1 to moveLibrary.
        Node up = Button(Image("chevron.up"), [model, id] { model->moveLibrary(id, -1); });
        up.buttonStyle("borderless")
            .accessibilityLabel("上移" + library.name)
            .accessibilityIdentifier("librarySettings.up." + tag);
        Node down = Button(Image("chevron.down"), [model, id] { model->moveLibrary(id, 1); });
        down.buttonStyle("borderless")
            .accessibilityLabel("下移" + library.name)
            .accessibilityIdentifier("librarySettings.down." + tag);
        Node row = HStack(VerticalAlignment::center, 12,
                          {visibility, Text(library.name).accessibilityIdentifier("librarySettings.name." + tag),
                           Spacer(), up, down});
        // The row's identity is the library's id, so it stays with the library when the order
        // changes; the tag in the accessibility identifiers is the position and changes with it.
        row.id(library.id);
        rows.push_back(std::move(row));
    }
    Node list = List(std::move(rows));
    Node done = Button("完成", [dismiss] { dismiss(); });
    done.accessibilityIdentifier("librarySettings.done");
    done.attribute("toolbarPlacement", "confirmationAction");
    list.navigationTitle("媒体库显隐与排序").toolbar({done});
    Node stack = NavigationStack(list);
    stack.accessibilityIdentifier("librarySettings");
    return stack;
}

}  // namespace varnu
