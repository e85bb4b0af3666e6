/*
 * Stacks two layers: ZStack draws its children back to front, so the gradient comes first and the
 * symbol, in the full tint, lies over it.
 */
#include "VarnuIOS/look/EmptyArtwork.h"

#include "VarnuIOS/look/AppTheme.h"

namespace varnu {

using namespace platform::ui;

Node EmptyArtwork::body() {
    LinearGradient wash = LinearGradient::colors({AppTheme::surfaceMuted(), tint_.opacity(0.3)},
                                                 UnitPoint::topLeading(), UnitPoint::bottomTrailing());
    Node symbol = Image(symbol_);
    symbol.font(Font::system(34, Font::Weight::semibold)).foregroundStyle(tint_);
    return ZStack({Fill(wash), symbol});
}

}  // namespace varnu
