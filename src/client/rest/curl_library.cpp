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

std::string loaderError() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

template <class Function>
void resolve(void* handle, const std::string& library, const char* symbol, Function& out) {
  void* address = dlsym(handle, symbol);
  if (address == nullptr) {
    throw base::Error(base::sprintf("the HTTP library %s has no function %s", library, symbol));
  }
  out = reinterpret_cast<Function>(address);
}

}  // namespace

void CurlLibrary::Closer::operator()(void* handle) const {
  dlclose(handle);
}

CurlLibrary::CurlLibrary(const std::string& name) {
  // Never unmapped: libraries beneath libcurl (GnuTLS, Kerberos) leave exit handlers behind that
  // would point into unmapped code. Bound lazily, as a linked libcurl would be: of the thirty
  // libraries beneath it a run calls into few, and binding them all costs more than its request.
  handle_.reset(dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE));
  if (!handle_) {
    throw base::Error(base::sprintf("cannot load the HTTP library %s: %s", name, loaderError()));
  }
  void* h = handle_.get();
  CURLcode (*globalInit)(long) = nullptr;
  curl_version_info_data* (*versionInfo)(CURLversion) = nullptr;
  resolve(h, name, "curl_global_init", globalInit);
  resolve(h, name, "curl_global_cleanup", globalCleanup_);
  resolve(h, name, "curl_version_info", versionInfo);
  resolve(h, name, "curl_easy_init", easyInit);
  resolve(h, name, "curl_easy_cleanup", easyCleanup);
  resolve(h, name, "curl_easy_reset", easyReset);
  resolve(h, name, "curl_easy_setopt", easySetopt);
  resolve(h, name, "curl_easy_getinfo", easyGetinfo);
  resolve(h, name, "curl_easy_perform", easyPerform);
  resolve(h, name, "curl_easy_strerror", easyStrerror);
  resolve(h, name, "curl_share_init", shareInit);
  resolve(h, name, "curl_share_setopt", shareSetopt);
  resolve(h, name, "curl_share_cleanup", shareCleanup);
  resolve(h, name, "curl_slist_append", slistAppend);
  resolve(h, name, "curl_slist_free_all", slistFreeAll);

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
  resolve(h, name, "SSL_CTX_set_cert_store", sslCtxSetCertStore);
  resolve(h, name, "SSL_CTX_get_cert_store", sslCtxGetCertStore);
  resolve(h, name, "SSL_CTX_set_cert_cb", sslCtxSetCertCb);
  resolve(h, name, "SSL_CTX_set_msg_callback", sslCtxSetMsgCallback);
  resolve(h, name, "SSL_CTX_ctrl", sslCtxCtrl);
  resolve(h, name, "SSL_CTX_set_ex_data", sslCtxSetExData);
  resolve(h, name, "SSL_use_certificate", sslUseCertificate);
  resolve(h, name, "SSL_use_PrivateKey", sslUsePrivateKey);
  resolve(h, name, "SSL_ctrl", sslCtrl);

  if (CURLcode code = globalInit(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    throw base::Error(
        base::sprintf("the HTTP library %s failed to initialise: %s", name, easyStrerror(code)));
  }
}

CurlLibrary::~CurlLibrary() {
  globalCleanup_();
}

}  // namespace keyvera::client::rest
