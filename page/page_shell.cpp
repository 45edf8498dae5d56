/*
 * Supplies the constant HTML around a converted document and the block shown for an error. The
 * shell comes either appended to a string in one go or as two views, between which the caller
 * writes the title.
 */
#include "page/page_shell.h"

#include "lib/text/html_escape.h"

namespace inkfold::page {
namespace {

// Lines 1 to 20 of the shell, then the title element is split around the
// title, then the rest up to the article tag.
constexpr std::string_view kBeforeTitle =
    "\n"
    "<!--\n"
    "-------------------------------------\n"
    "  ____                          _\n"
    " / ___| ___   _ __ __   __ ___ | |  __ _\n"
    "| |    / _ \\ | '__|\\ \\ / // _ \\| | / _` |\n"
    "| |___| (_) || |    \\ V /|  __/| || (_| |\n"
    " \\____|\\___/ |_|     \\_/  \\___||_| \\__,_|\n"
    "\n"
    "Corvela Markdown Render, made with care by the inkfold developers.\n"
    "We gratefully accept donations at:\n"
    "https://inkfold.example.org/donate\n"
    "\n"
    "-------------------------------------\n"
    "-->\n"
    "<html>\n"
    "<head>\n"
    "<meta name=\"referrer\" content=\"no-referrer\"/>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta content=\"width=device-width, initial-scale=1, shrink-to-fit=no\" name=viewport>\n"
    "<title>";

// Leaves the html, body and article elements open; kPageClose has to match them.
constexpr std::string_view kAfterTitle =
    " - Corvela Markdown Render</title>\n"
    "<link href=\"/assets/gfm.css\" media=\"all\" rel=\"stylesheet\" type=\"text/css\" />\n"
    "<link href=\"//cdn.staticfile.org/octicons/2.1.2/octicons.min.css\" media=\"all\" "
    "rel=\"stylesheet\" type=\"text/css\" />\n"
    "</head>\n"
    "<body>\n"
    "<article class=\"markdown-body entry-content\" style=\"padding: 30px;\">";

}  // namespace

void AppendPageShell(std::string& out, std::string_view title) {
  // Reserving the full length first means at most one reallocation; `title` must not view `out`,
  // whose buffer may move here.
  out.reserve(out.size() + kBeforeTitle.size() + title.size() + kAfterTitle.size());
  out.append(kBeforeTitle);
  out.append(title);
  out.append(kAfterTitle);
}

// Both views point at string literals, so they stay valid for the whole run.
PageShellParts PageShell() { return {kBeforeTitle, kAfterTitle}; }

void AppendErrorBlock(std::string& out, std::string_view message) {
  out.append("<pre>inkfold err:\n");
  // Messages can carry request values such as the path, so they are escaped here.
  text::AppendHtmlEscaped(out, message);
  out.append("</pre>");
}

}  // namespace inkfold::page
