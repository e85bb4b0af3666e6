#pragma once
// What the walks of the chat composer's commands box share, wherever the composer stands (the chat
// screen, the games lobby's dock, the floating window): where the box lies over the input row and
// where a press at the send button's centre lands, and a portal that takes the red packets the
// "/red" command creates.
#include <atomic>
#include <string>

#include "tests/support/portal/FakePortal.h"

namespace varnu::testing::commands_box {

// A script of the faults of the composer inside `container` (a selector; the whole page when
// empty): the text of each, empty when the box keeps above the input row and a press at the centre
// of "发送" reaches the button.
inline std::string faults(const std::string& container = {}) {
    return R"JS((function(){
  const d=)JS" +
           (container.empty() ? std::string("document") : "document.querySelector('" + container + "')") +
           R"JS(;if(!d)return 'no composer';
  const q=id=>d.querySelector('[data-testid="'+id+'"]').getBoundingClientRect();
  const row=Math.min(q('chat.emoji').top,q('chat.input').top,q('chat.send').top);let out='';
  for(const e of d.querySelectorAll('[data-testid="chat.commands"] *')){const r=e.getBoundingClientRect();
    if(r.height>0&&r.bottom>row+0.5){out+='the box reaches '+r.bottom+' over the row at '+row+'; ';break;}}
  const s=q('chat.send'),hit=document.elementFromPoint(s.left+s.width/2,s.top+s.height/2);
  if(!hit||!hit.closest('[data-testid="chat.send"]'))out+='a press on send lands on '+(hit?hit.outerHTML.slice(0,120):'nothing')+'; ';
  return out;})())JS";
}

// The portal creates every red packet asked for, counting them in `created`.
inline void createsRedPackets(FakePortal& portal, std::atomic<int>& created) {
    portal.on("/api/portal/red-packets/create", [&created](const LoopbackRequest&) {
        ++created;
        return FakePortal::json(200, R"({"ok":true,"code":"ok","message":"红包已发出"})");
    });
}

}  // namespace varnu::testing::commands_box
