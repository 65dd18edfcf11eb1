#pragma once

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <string>

#include "base/library.hpp"

namespace keyvera::client::rest {

// libcurl, loaded at run time: the library and the dozens it depends on (LDAP, Kerberos, SSH,
// RTMP with GnuTLS, ...) are mapped only by a process that sends a request, never by one that
// only prints its version, help or completion script. The table holds the functions the
// transport uses, libcurl's and those of the OpenSSL TLS library that libcurl brings along (the
// TLS contexts that the transport adjusts are that library's, so nothing else links it); the
// library stays initialised while the table lives.
class CurlLibrary {
 public:
  static constexpr const char* kDefaultName = "libcurl.so.4";

  // Loads the library, checks that it is a build over OpenSSL 3 recent enough for the options the
  // transport sets, and initialises it. Throws base::Error naming the library otherwise.
  explicit CurlLibrary(const std::string& name = kDefaultName);
  ~CurlLibrary();
  CurlLibrary(const CurlLibrary&) = delete;
  CurlLibrary& operator=(const CurlLibrary&) = delete;

  CURL* (*easyInit)() = nullptr;
  void (*easyCleanup)(CURL*) = nullptr;
  void (*easyReset)(CURL*) = nullptr;
  CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
  CURLcode (*easyPerform)(CURL*) = nullptr;
  const char* (*easyStrerror)(CURLcode) = nullptr;
  CURLM* (*multiInit)() = nullptr;
  CURLMcode (*multiCleanup)(CURLM*) = nullptr;
  CURLMcode (*multiAddHandle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multiRemoveHandle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multiPerform)(CURLM*, int*) = nullptr;
  CURLMcode (*multiPoll)(CURLM*, curl_waitfd*, unsigned int, int, int*) = nullptr;
  CURLMsg* (*multiInfoRead)(CURLM*, int*) = nullptr;
  const char* (*multiStrerror)(CURLMcode) = nullptr;
  CURLSH* (*shareInit)() = nullptr;
  CURLSHcode (*shareSetopt)(CURLSH*, CURLSHoption, ...) = nullptr;
  CURLSHcode (*shareCleanup)(CURLSH*) = nullptr;
  curl_slist* (*slistAppend)(curl_slist*, const char*) = nullptr;
  void (*slistFreeAll)(curl_slist*) = nullptr;

  void (*sslCtxSetCertStore)(SSL_CTX*, X509_STORE*) = nullptr;
  X509_STORE* (*sslCtxGetCertStore)(const SSL_CTX*) = nullptr;
  void (*sslCtxSetCertCb)(SSL_CTX*, int (*)(SSL*, void*), void*) = nullptr;
  void (*sslCtxSetMsgCallback)(SSL_CTX*,
                               void (*)(int, int, int, const void*, size_t, SSL*, void*)) = nullptr;
  long (*sslCtxCtrl)(SSL_CTX*, int, long, void*) = nullptr;
  int (*sslCtxSetExData)(SSL_CTX*, int, void*) = nullptr;
  int (*sslUseCertificate)(SSL*, X509*) = nullptr;
  int (*sslUsePrivateKey)(SSL*, EVP_PKEY*) = nullptr;
  long (*sslCtrl)(SSL*, int, long, void*) = nullptr;

 private:
  base::LoadedLibrary library_;
  void (*globalCleanup_)() = nullptr;
};

}  // namespace keyvera::client::rest
