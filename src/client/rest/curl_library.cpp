#include "client/rest/curl_library.hpp"

#include <dlfcn.h>

#include <string_view>

#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"

namespace keyvera::client::rest {
namespace {

// CURLOPT_PROTOCOLS_STR, the newest option the transport sets.
constexpr unsigned kOldestVersion = 0x075500;

}  // namespace

// Never unmapped: libraries beneath libcurl (GnuTLS, Kerberos) leave exit handlers behind that
// would point into unmapped code. Bound lazily, as a linked libcurl would be: of the thirty
// libraries beneath it a run calls into few, and binding them all costs more than its request.
CurlLibrary::CurlLibrary(const std::string& name)
    : library_(name, "HTTP library", RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE) {
  CURLcode (*globalInit)(long) = nullptr;
  curl_version_info_data* (*versionInfo)(CURLversion) = nullptr;
  library_.resolve("curl_global_init", globalInit);
  library_.resolve("curl_global_cleanup", globalCleanup_);
  library_.resolve("curl_version_info", versionInfo);
  library_.resolve("curl_easy_init", easyInit);
  library_.resolve("curl_easy_cleanup", easyCleanup);
  library_.resolve("curl_easy_reset", easyReset);
  library_.resolve("curl_easy_setopt", easySetopt);
  library_.resolve("curl_easy_getinfo", easyGetinfo);
  library_.resolve("curl_easy_perform", easyPerform);
  library_.resolve("curl_easy_strerror", easyStrerror);
  library_.resolve("curl_multi_init", multiInit);
  library_.resolve("curl_multi_cleanup", multiCleanup);
  library_.resolve("curl_multi_add_handle", multiAddHandle);
  library_.resolve("curl_multi_remove_handle", multiRemoveHandle);
  library_.resolve("curl_multi_perform", multiPerform);
  library_.resolve("curl_multi_poll", multiPoll);
  library_.resolve("curl_multi_info_read", multiInfoRead);
  library_.resolve("curl_multi_strerror", multiStrerror);
  library_.resolve("curl_share_init", shareInit);
  library_.resolve("curl_share_setopt", shareSetopt);
  library_.resolve("curl_share_cleanup", shareCleanup);
  library_.resolve("curl_slist_append", slistAppend);
  library_.resolve("curl_slist_free_all", slistFreeAll);

  const curl_version_info_data* info = versionInfo(CURLVERSION_NOW);
  if (info == nullptr || info->version_num < kOldestVersion) {
    throw base::Error(base::sprintf("the HTTP library %s is libcurl %s; 7.85.0 or later is needed",
                                    name, info != nullptr ? info->version : "of unknown version"));
  }
  // Trust settings and client certificates are handed to OpenSSL's own context, as objects of
  // the OpenSSL 3 that this program uses.
  std::string_view tls = info->ssl_version != nullptr ? info->ssl_version : "";
  if (!base::hasPrefix(tls, "OpenSSL/3.")) {
    throw base::Error(
        base::sprintf("the HTTP library %s uses %q for TLS; a build over OpenSSL 3 is needed", name,
                      std::string(tls)));
  }
  // Found through libcurl's own dependencies.
  library_.resolve("SSL_CTX_set_cert_store", sslCtxSetCertStore);
  library_.resolve("SSL_CTX_get_cert_store", sslCtxGetCertStore);
  library_.resolve("SSL_CTX_set_cert_cb", sslCtxSetCertCb);
  library_.resolve("SSL_CTX_set_msg_callback", sslCtxSetMsgCallback);
  library_.resolve("SSL_CTX_ctrl", sslCtxCtrl);
  library_.resolve("SSL_CTX_set_ex_data", sslCtxSetExData);
  library_.resolve("SSL_use_certificate", sslUseCertificate);
  library_.resolve("SSL_use_PrivateKey", sslUsePrivateKey);
  library_.resolve("SSL_ctrl", sslCtrl);

  if (CURLcode code = globalInit(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    throw base::Error(
        base::sprintf("the HTTP library %s failed to initialise: %s", name, easyStrerror(code)));
  }
}

CurlLibrary::~CurlLibrary() {
  globalCleanup_();
}

}  // namespace keyvera::client::rest
