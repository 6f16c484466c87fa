#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "platform/embedded_assets.h"
#include "platform/large_replies.h"
#include "platform/page_pacer.h"
#include "platform/path_scope.h"

namespace pixorra::platform {

// What the window's two schemes answer: pixorra://localhost/ serves the page's
// embedded assets (the document with `policy` and its script hashes) and the
// large answers kept for one fetch; asset://localhost/<percent-encoded absolute
// path> serves a local file within `scope`. Every body reaches WebKit through
// `pacer`. Main thread.
class PageSchemes {
 public:
  PageSchemes(const AssetTable& assets, std::shared_ptr<LargeReplies> replies, std::shared_ptr<PagePacer> pacer,
              AssetScope scope, std::string policy)
      : assets_(assets),
        replies_(std::move(replies)),
        pacer_(std::move(pacer)),
        scope_(std::move(scope)),
        policy_(std::move(policy)) {}

  // Registers both schemes on `web`, secure and CORS-enabled, answered by this
  // object, which outlives `web`.
  void register_on(WebKitWebContext* web);

  void serve_page(WebKitURISchemeRequest* request);
  void serve_local_file(WebKitURISchemeRequest* request);

 private:
  const AssetTable& assets_;
  std::shared_ptr<LargeReplies> replies_;
  std::shared_ptr<PagePacer> pacer_;
  AssetScope scope_;
  std::string policy_;
};

}  // namespace pixorra::platform
