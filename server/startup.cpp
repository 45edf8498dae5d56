#include "server/startup.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "assets/asset_box.h"
#include "assets/assets_handler.h"
#include "lib/log/log.h"
#include "lib/net/http_client.h"
#include "lib/net/http_server.h"
#include "lib/net/router.h"
#include "lib/net/url_redact.h"
#include "markdown/markdown.h"
#include "markdown/output_policy.h"
#include "page/client_address.h"
#include "page/path_pattern.h"
#include "page/render_handler.h"
#include "server/options.h"
#include "server/version.h"

namespace inkfold::server {

log::LoggerSettings LoggerSettingsFor(std::string_view version) {
  return log::LoggerSettings{.call_site = version == "dev"};
}

namespace {

// Builds and installs the process logger.
void initLogger() { log::InitLogger(LoggerSettingsFor(kVersion)); }

}  // namespace

int Run(int argc, char** argv) {
  // A reader that goes away must not stop the server: writes to a closed
  // pipe fail instead of raising SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);

  // Tables built once, then only read: the asset box, the output policy,
  // conversion tables, private address ranges, the options' defaults and the
  // path pattern; the shared HTTP client starts while one thread runs.
  assets::Boxes();
  markdown::OutputPolicy().CompilePatterns();
  markdown::Markdown("# x\n\n```go\nx\n```\n");
  net::InitHttpClient();
  page::InitPrivateRanges();
  const Options defaults = DefaultOptions();
  page::PathPattern();

  initLogger();
  // The plain logger writes to standard output from the start.

  const std::string_view program = argc > 0 ? argv[0] : "inkfold";
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  Result<Options> parsed = ParseCommandLine(program, args, defaults);
  if (!parsed.ok()) {
    const std::string& text = parsed.error().message();
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 2;
  }
  // Kept for the life of the process; handlers refer to them.
  static const Options* options = new Options(std::move(parsed.value()));
  static const page::PageOptions* page_options =
      new page::PageOptions{options->mode, options->root, options->dataserver};

  // The data-server client reads its proxies once, before serving.
  if (options->mode == "http") net::SharedHttpClient();

  net::Router& router = net::DefaultRouter();
  router.Handle("/", page::RenderMarkdownHandler(*page_options));
  router.Handle("/assets/", net::StripPrefix("/assets", assets::AssetsHandler()));

  // A password in the data server's URL never reaches the log.
  const std::string source =
      options->mode == "http" ? net::RedactPassword(options->dataserver) : options->root;
  log::Info("[inkfold] server " + std::string(kVersion) + " started. listen addr: " +
            options->addr + ", work mode: " + options->mode + ", data source: " + source + "\n");

  const Error failure = net::ListenAndServe(options->addr, router.AsHandler());
  log::Fatal("[inkfold] ListenAndServe err:" + failure.message());
}

}  // namespace inkfold::server
