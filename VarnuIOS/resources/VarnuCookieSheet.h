#pragma once
// VarnuCookieSheet: where the member connects the app to the community site. Signing in happens
// on the site's own login page in the browser; the member copies the site's cookie from there and
// pastes it here. "导入并验证" hands the text, as pasted, to the site model, which checks it against
// the site, backs it up on the portal, stores it and reloads the list; a success closes the sheet,
// a failure leaves it open with the text (the model's message tells why). The sheet checks and
// keeps nothing itself. The model comes from the environment. Main executor only.
#include <string>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"

namespace varnu {

class VarnuCookieSheet : public platform::ui::View {
public:
    static constexpr const char* hint =
        "例如：c_secure_uid=...; c_secure_pass=...。Cookie 保存在本机钥匙串，并备份到门户云端，用于中转站点页面。";

    platform::ui::Node body() override;

private:
    platform::ui::State<std::string> cookie_{this};
};

}  // namespace varnu
