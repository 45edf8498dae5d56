#pragma once
// The wrapping renderer of a page: forwards every hook to the base renderer
// except the three that pages change, Header (heading_anchor.cpp), ListItem
// (task_list.cpp) and BlockCode (code_block.cpp).

#include <chrono>
#include <string>
#include <string_view>

#include "markdown/highlight/highlight.h"
#include "markdown/hooks.h"
#include "markdown/html_renderer.h"

namespace inkfold::markdown {

class PageRenderer : public ForwardingRenderer {
 public:
  explicit PageRenderer(HtmlRenderer& base) : ForwardingRenderer(base), base_(base) {}

  void Header(PageOut& out, ContentCallback content, int level, std::string_view id) override;
  void ListItem(PageOut& out, Written content, int flags) override;
  void BlockCode(PageOut& out, std::string_view code, std::string_view info) override;

  // Before a block that may be rendered again: what it will have spent of
  // the diff budget is given back by RenderAgain().
  void MarkBlock() { budget_mark_ = diff_budget_.left(); }
  void RenderAgain() { diff_budget_.Restore(budget_mark_); }

 private:
  HtmlRenderer& base_;
  // Shared by the diff blocks of the document this renderer converts.
  highlight::DiffBudget diff_budget_;
  std::chrono::nanoseconds budget_mark_ = diff_budget_.left();
  // Reused by the headings (which never nest): a heading's content, its
  // visible text and its anchor name; and the classes of a code block's
  // container.
  Writing unbound_;
  PageOut heading_{unbound_};
  std::string text_;
  std::string name_;
  std::string code_classes_;
};

}  // namespace inkfold::markdown
