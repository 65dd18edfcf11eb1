#include "client/rest/transport.hpp"

#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "client/rest/curl_library.hpp"
#include "client/rest/url.hpp"

namespace keyvera::client::rest {
namespace {

struct EasyDeleter {
  const CurlLibrary* curl = nullptr;
  void operator()(CURL* handle) const { curl->easyCleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct ShareDeleter {
  const CurlLibrary* curl = nullptr;
  void operator()(CURLSH* handle) const { curl->shareCleanup(handle); }
};
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;

struct MultiDeleter {
  const CurlLibrary* curl = nullptr;
  void operator()(CURLM* handle) const { curl->multiCleanup(handle); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

struct SlistDeleter {
  const CurlLibrary* curl = nullptr;
  void operator()(curl_slist* list) const { curl->slistFreeAll(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Go's url.Error names the operation with the method's first letter alone in upper case; a first
// byte that is not a lower-case letter stays as written.
std::string opName(std::string_view method) {
  std::string op = base::toLower(method);
  if (!op.empty() && op[0] >= 'a' && op[0] <= 'z') {
    op[0] = static_cast<char>(op[0] - 'a' + 'A');
  }
  return op;
}

// What the TLS callbacks of one connection need, and what its handshake showed: whether the
// service asked for a client certificate, whether one was sent, and the fatal alert the service
// sent last. A service that requires a certificate it did not get ends the connection with an
// alert after the handshake (TLS 1.3), where libcurl reports only the broken socket. Written by
// the callbacks of whichever thread uses the connection.
struct ConnectionHooks {
  const TlsSettings* tls = nullptr;
  const CurlLibrary* curl = nullptr;
  std::atomic<bool> certificateRequested{false};
  std::atomic<bool> certificateSent{false};
  std::atomic<int> alert{-1};
};

// The hooks live as long as the TLS context of their connection, which libcurl frees with it.
void freeConnectionHooks(void*, void* data, CRYPTO_EX_DATA*, int, long, void*) {
  std::unique_ptr<std::shared_ptr<ConnectionHooks>> owned(
      static_cast<std::shared_ptr<ConnectionHooks>*>(data));
}

int connectionHooksIndex() {
  static const int index =
      SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, &freeConnectionHooks);
  return index;
}

void onTlsMessage(int written, int, int contentType, const void* data, size_t length, SSL*,
                  void* arg) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (written == 0 && contentType == SSL3_RT_ALERT && length >= 2 && bytes[0] == SSL3_AL_FATAL) {
    static_cast<ConnectionHooks*>(arg)->alert = bytes[1];
  }
}

// The alerts with which a service turns down a missing or unacceptable client certificate, by
// their names in the TLS specifications (OpenSSL 3.0 has no name for "certificate required").
std::string_view certificateAlertName(int alert) {
  switch (alert) {
    case SSL3_AD_HANDSHAKE_FAILURE:
      return "handshake failure";
    case SSL3_AD_BAD_CERTIFICATE:
      return "bad certificate";
    case SSL3_AD_UNSUPPORTED_CERTIFICATE:
      return "unsupported certificate";
    case SSL3_AD_CERTIFICATE_REVOKED:
      return "certificate revoked";
    case SSL3_AD_CERTIFICATE_EXPIRED:
      return "certificate expired";
    case SSL3_AD_CERTIFICATE_UNKNOWN:
      return "certificate unknown";
    case TLS1_AD_UNKNOWN_CA:
      return "unknown CA";
    case TLS1_AD_ACCESS_DENIED:
      return "access denied";
    case TLS13_AD_CERTIFICATE_REQUIRED:
      return "certificate required";
    default:
      return {};
  }
}

// The cause of a transfer that got no answer, in terms of the client certificate, when the
// service asked for one: its alert, when it reached us, says why; otherwise the connection ended
// right after the handshake (the service closes it with the alert, which then may be lost with
// the reset connection), and libcurl's own text follows. Empty when no certificate was asked for.
std::string certificateFailure(const ConnectionHooks& log, const std::string& cause) {
  if (!log.certificateRequested) {
    return {};
  }
  const std::string_view name = certificateAlertName(log.alert);
  const std::string reason = !name.empty()
                                 ? base::sprintf("TLS alert %q", name)
                                 : base::sprintf("the service ended the connection: %s", cause);
  if (log.certificateSent) {
    return base::sprintf("the service did not accept the client certificate (%s)", reason);
  }
  return base::sprintf("the service requires a client certificate, and none was sent (%s)", reason);
}

struct Transfer {
  const CurlLibrary* curl = nullptr;
  CURL* handle = nullptr;
  const Context* ctx = nullptr;
  const HttpRequest* request = nullptr;
  const TlsSettings* tls = nullptr;
  std::size_t maxBodyBytes = 0;
  HttpResponse response;
  bool bodyStarted = false;
  bool streaming = false;
  bool tooLarge = false;
  std::exception_ptr sinkError;
  std::shared_ptr<ConnectionHooks> connection;  // set when this transfer opened a TLS connection
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (!transfer->bodyStarted) {
    // The final status is known once the body starts: a successful answer may stream.
    transfer->bodyStarted = true;
    long status = 0;
    transfer->curl->easyGetinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    transfer->streaming = transfer->request->onSuccessBody && status >= 200 && status <= 299;
    curl_off_t announced = -1;
    transfer->curl->easyGetinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (!transfer->streaming && announced > 0) {
      if (static_cast<std::uint64_t>(announced) > transfer->maxBodyBytes) {
        transfer->tooLarge = true;  // refused before it is read
        return 0;
      }
      // Held once, without the copies of a growing buffer.
      transfer->response.body.reserve(static_cast<std::size_t>(announced));
    }
  }
  if (transfer->streaming) {
    try {
      transfer->request->onSuccessBody(std::string_view(data, length));
    } catch (...) {
      transfer->sinkError = std::current_exception();
      return 0;  // ends the transfer
    }
    return length;
  }
  if (length > transfer->maxBodyBytes - transfer->response.body.size()) {
    transfer->tooLarge = true;
    return 0;
  }
  transfer->response.body.append(data, length);
  return length;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (base::hasPrefix(line, "HTTP/")) {
    // A new status line (after an interim answer): only the final answer's fields count.
    transfer->response.headers.clear();
    return size * count;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    transfer->response.headers.emplace_back(std::string(base::trimSpace(line.substr(0, colon))),
                                            std::string(base::trimSpace(line.substr(colon + 1))));
  }
  return size * count;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  return transfer->ctx->Done() ? 1 : 0;
}

bool hasHeader(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return base::equalFold(h.first, name); });
}

// Called when the service asks for a client certificate.
int onClientCertificate(SSL* ssl, void* arg) {
  auto* hooks = static_cast<ConnectionHooks*>(arg);
  const TlsSettings* tls = hooks->tls;
  const CurlLibrary* lib = hooks->curl;
  hooks->certificateRequested = true;
  try {
    auto certificate =
        tls->clientCertificate ? tls->clientCertificate() : std::optional<ClientCertificate>();
    if (!certificate || !certificate->certificate || !certificate->key) {
      return 1;  // the server gets no certificate and decides itself
    }
    if (lib->sslUseCertificate(ssl, certificate->certificate.get()) != 1 ||
        lib->sslUsePrivateKey(ssl, certificate->key.get()) != 1) {
      return 0;
    }
    for (const auto& extra : certificate->chain) {
      // SSL_add1_chain_cert
      if (lib->sslCtrl(ssl, SSL_CTRL_CHAIN_CERT, 1, extra.get()) != 1) {
        return 0;
      }
    }
    hooks->certificateSent = true;
    return 1;
  } catch (...) {
    return 0;  // fails the handshake rather than letting an exception cross OpenSSL
  }
}

CURLcode onSslContext(CURL*, void* sslContext, void* arg) {
  auto* transfer = static_cast<Transfer*>(arg);
  const TlsSettings* tls = transfer->tls;
  const CurlLibrary* lib = transfer->curl;
  auto* ctx = static_cast<SSL_CTX*>(sslContext);
  if (!tls->trustedCertificates.empty()) {
    if (!tls->useSystemPool) {
      // Only these certificates: a fresh store replaces whatever roots were loaded by default.
      X509_STORE* fresh = X509_STORE_new();
      if (fresh == nullptr) {
        return CURLE_OUT_OF_MEMORY;
      }
      lib->sslCtxSetCertStore(ctx, fresh);
    }
    X509_STORE* store = lib->sslCtxGetCertStore(ctx);
    for (const std::shared_ptr<X509>& certificate : tls->trustedCertificates) {
      // A certificate already in the store is not an error.
      X509_STORE_add_cert(store, certificate.get());
    }
  } else if (!tls->caFile.empty() && tls->useSystemPool) {
    // The system roots are already loaded; the CA file joins them.
    X509_STORE* store = lib->sslCtxGetCertStore(ctx);
    if (X509_STORE_load_file(store, tls->caFile.c_str()) != 1) {
      return CURLE_SSL_CACERT_BADFILE;
    }
  }
  auto owned =
      std::make_unique<std::shared_ptr<ConnectionHooks>>(std::make_shared<ConnectionHooks>());
  ConnectionHooks* hooks = owned->get();
  hooks->tls = tls;
  hooks->curl = lib;
  if (lib->sslCtxSetExData(ctx, connectionHooksIndex(), owned.get()) != 1) {
    return CURLE_OUT_OF_MEMORY;
  }
  transfer->connection = *owned.release();  // the context owns its copy from here on
  lib->sslCtxSetMsgCallback(ctx, &onTlsMessage);
  lib->sslCtxCtrl(ctx, SSL_CTRL_SET_MSG_CALLBACK_ARG, 0, hooks);  // SSL_CTX_set_msg_callback_arg
  lib->sslCtxSetCertCb(ctx, &onClientCertificate, hooks);
  return CURLE_OK;
}

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (base::equalFold(key, name)) {
      return value;
    }
  }
  return {};
}

UrlError::UrlError(std::string op, std::string url, std::string cause)
    : base::Error(base::sprintf("%s %q: %s", op, redactPassword(url), cause)),
      op_(std::move(op)),
      url_(std::move(url)),
      cause_(std::move(cause)) {}

struct HttpClient::Impl {
  // Declared first, so that it goes last: the share and then the easy handles (declared last, so
  // gone first) are cleaned up through it.
  std::unique_ptr<const CurlLibrary> curl;
  std::once_flag loaded;
  ShareHandle share;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex poolLock;
  std::vector<EasyHandle> idle;
  // Multi handles of requests sent ahead, kept for the next such request as easy handles are.
  std::vector<MultiHandle> idleMulti;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[data].unlock();
  }

  // The library and the share of DNS cache, TLS sessions and connections, made at the first
  // request. A failed load is tried again by the next request.
  const CurlLibrary& library() {
    std::call_once(loaded, [this] {
      auto library = std::make_unique<const CurlLibrary>();
      ShareHandle made(library->shareInit(), ShareDeleter{library.get()});
      if (!made) {
        throw base::Error("curl_share_init failed");
      }
      CURLSH* handle = made.get();
      library->shareSetopt(handle, CURLSHOPT_LOCKFUNC, &Impl::lock);
      library->shareSetopt(handle, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
      library->shareSetopt(handle, CURLSHOPT_USERDATA, this);
      library->shareSetopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      library->shareSetopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
      library->shareSetopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
      curl = std::move(library);
      share = std::move(made);
    });
    return *curl;
  }

  EasyHandle take() {
    return takeFrom(idle, "curl_easy_init failed", [](const CurlLibrary& library) {
      return EasyHandle(library.easyInit(), EasyDeleter{&library});
    });
  }
  void give(EasyHandle handle) { giveTo(idle, std::move(handle)); }

  MultiHandle takeMulti() {
    return takeFrom(idleMulti, "curl_multi_init failed", [](const CurlLibrary& library) {
      return MultiHandle(library.multiInit(), MultiDeleter{&library});
    });
  }
  void giveMulti(MultiHandle handle) { giveTo(idleMulti, std::move(handle)); }

 private:
  // A handle left by an earlier request, or a new one.
  template <class Handle, class Make>
  Handle takeFrom(std::vector<Handle>& pool, const char* failure, const Make& make) {
    const CurlLibrary& library = this->library();
    {
      std::lock_guard guard(poolLock);
      if (!pool.empty()) {
        Handle handle = std::move(pool.back());
        pool.pop_back();
        return handle;
      }
    }
    Handle handle = make(library);
    if (!handle) {
      throw base::Error(failure);
    }
    return handle;
  }
  template <class Handle>
  void giveTo(std::vector<Handle>& pool, Handle handle) {
    std::lock_guard guard(poolLock);
    pool.push_back(std::move(handle));
  }
};

HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::move(options)), impl_(std::make_unique<Impl>()) {}

HttpClient::~HttpClient() = default;

// One request's transfer: its handle and everything the handle's options point at, so that it
// stays in one place from the first option set to the last byte read.
struct PendingResponse::State {
  State(HttpClient::Impl& pool, const HttpClientOptions& settings, const Context& context,
        const HttpRequest& sent)
      : impl(&pool), options(&settings), ctx(context), request(&sent) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (handle) {
      abandon();
    }
  }

  // Sets the handle up for the request; throws UrlError for a request that cannot be sent.
  void prepare();
  // The answer of a finished transfer, the handle back in the pool.
  HttpResponse conclude(CURLcode code);
  // Ends a transfer that is not waited for; its connection is closed by libcurl, not reused.
  void abandon();
  // The handle back in the pool, without this call's data.
  void giveBack();

  HttpClient::Impl* impl;
  const HttpClientOptions* options;
  Context ctx;
  std::optional<HttpRequest> owned;  // a request sent ahead is held here
  const HttpRequest* request;
  std::string op;
  EasyHandle handle{nullptr, EasyDeleter{}};
  Slist headers{nullptr, SlistDeleter{}};
  MultiHandle multi{nullptr, MultiDeleter{}};
  std::array<char, CURL_ERROR_SIZE> errors{};
  Transfer transfer;
  std::exception_ptr failure;  // a request sent ahead fails when it is waited for
};

void PendingResponse::State::prepare() {
  op = opName(request->method);
  std::string scheme = base::toLower(request->url.substr(0, request->url.find(':')));
  if (request->url.find("://") == std::string::npos || (scheme != "http" && scheme != "https")) {
    if (request->url.find("://") == std::string::npos) {
      scheme.clear();
    }
    throw UrlError(op, request->url, base::sprintf("unsupported protocol scheme %q", scheme));
  }
  if (ctx.Done()) {
    throw UrlError(op, request->url, ctx.Err());
  }

  handle = impl->take();
  const CurlLibrary& lib = *impl->curl;
  CURL* curl = handle.get();
  lib.easyReset(curl);
  auto set = [&](CURLoption option, auto value) { lib.easySetopt(curl, option, value); };

  transfer.curl = &lib;
  transfer.handle = curl;
  transfer.ctx = &ctx;
  transfer.request = request;
  transfer.tls = &options->tls;
  transfer.maxBodyBytes = options->maxBodyBytes;

  set(CURLOPT_SHARE, impl->share.get());
  set(CURLOPT_URL, request->url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_PATH_AS_IS, 1L);
  // Idle connections kept in the shared cache, so that threads calling at once keep theirs.
  set(CURLOPT_MAXCONNECTS, 64L);
  set(CURLOPT_ERRORBUFFER, errors.data());
  set(CURLOPT_WRITEFUNCTION, &onBody);
  set(CURLOPT_WRITEDATA, &transfer);
  set(CURLOPT_HEADERFUNCTION, &onHeader);
  set(CURLOPT_HEADERDATA, &transfer);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &onProgress);
  set(CURLOPT_XFERINFODATA, &transfer);

  // The proxy is decided here alone: an empty text turns off libcurl's own reading of the
  // environment, and an empty exclusion list its own NO_PROXY matching.
  const std::string proxy = options->proxy.proxyFor(request->url);
  set(CURLOPT_PROXY, proxy.c_str());
  set(CURLOPT_NOPROXY, "");

  auto timeout = options->timeout;
  if (auto deadline = ctx.Deadline()) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Context::Clock::now());
    left = std::max(left, std::chrono::milliseconds(1));
    timeout = timeout.count() == 0 ? left : std::min(timeout, left);
  }
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));

  const TlsSettings& tls = options->tls;
  set(CURLOPT_SSL_VERIFYPEER, tls.skipVerify ? 0L : 1L);
  set(CURLOPT_SSL_VERIFYHOST, tls.skipVerify ? 0L : 2L);
  if (tls.trustedCertificates.empty() && !tls.caFile.empty() && !tls.useSystemPool) {
    set(CURLOPT_CAINFO, tls.caFile.c_str());
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  } else if (tls.skipVerify || (!tls.trustedCertificates.empty() && !tls.useSystemPool)) {
    // The system bundle would be read and parsed for every connection only to be replaced (or,
    // unverified, ignored): some 150 certificates, most of a short call's time.
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  set(CURLOPT_SSL_CTX_FUNCTION, &onSslContext);
  set(CURLOPT_SSL_CTX_DATA, &transfer);

  if (request->body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request->body->size()));
    set(CURLOPT_POSTFIELDS, request->body->data());
    if (request->method != "POST") {
      set(CURLOPT_CUSTOMREQUEST, request->method.c_str());
    }
  } else if (request->method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, request->method.c_str());
  }

  // curl's own defaults that the request did not ask for are switched off.
  headers = Slist(nullptr, SlistDeleter{&lib});
  auto add = [&](const std::string& line) {
    curl_slist* next = lib.slistAppend(headers.get(), line.c_str());
    if (next == nullptr) {
      throw base::Error("out of memory");
    }
    (void)headers.release();
    headers.reset(next);
  };
  for (const auto& [name, value] : request->headers) {
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!hasHeader(request->headers, "Accept")) {
    add("Accept:");
  }
  add("Expect:");
  if (request->body && !hasHeader(request->headers, "Content-Type")) {
    add("Content-Type:");
  }
  set(CURLOPT_HTTPHEADER, headers.get());
}

HttpResponse PendingResponse::State::conclude(CURLcode code) {
  const CurlLibrary& lib = *impl->curl;
  CURL* curl = handle.get();
  long status = 0;
  lib.easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  giveBack();

  if (transfer.sinkError) {
    std::rethrow_exception(transfer.sinkError);
  }
  if (code != CURLE_OK) {
    std::string cause = errors[0] != '\0' ? std::string(errors.data()) : lib.easyStrerror(code);
    if (code == CURLE_ABORTED_BY_CALLBACK && ctx.Done()) {
      cause = ctx.Err();
    } else if (transfer.tooLarge) {
      cause = base::sprintf("response body exceeds the limit of %d bytes", options->maxBodyBytes);
    } else if (transfer.connection && status == 0 && code != CURLE_OPERATION_TIMEDOUT) {
      if (std::string failure = certificateFailure(*transfer.connection, cause); !failure.empty()) {
        cause = failure;
      }
    }
    throw UrlError(op, request->url, cause);
  }
  transfer.response.status = static_cast<int>(status);
  return std::move(transfer.response);
}

void PendingResponse::State::abandon() {
  if (multi) {
    impl->curl->multiRemoveHandle(multi.get(), handle.get());
    impl->giveMulti(std::move(multi));
  }
  giveBack();
}

void PendingResponse::State::giveBack() {
  // Options point at this call's data: cleared before the handle goes back to the pool.
  const CurlLibrary& lib = *impl->curl;
  lib.easySetopt(handle.get(), CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  lib.easySetopt(handle.get(), CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  lib.easySetopt(handle.get(), CURLOPT_SSL_CTX_DATA, static_cast<void*>(nullptr));
  impl->give(std::move(handle));
}

HttpResponse HttpClient::send(const Context& ctx, const HttpRequest& request) const {
  PendingResponse::State state(*impl_, options_, ctx, request);
  state.prepare();
  const CURLcode code = state.impl->curl->easyPerform(state.handle.get());
  return state.conclude(code);
}

PendingResponse HttpClient::start(const Context& ctx, HttpRequest request) const {
  auto state = std::make_unique<PendingResponse::State>(*impl_, options_, ctx, request);
  state->owned = std::move(request);
  state->request = &*state->owned;
  try {
    state->prepare();
    const CurlLibrary& lib = *impl_->curl;
    state->multi = impl_->takeMulti();
    if (const CURLMcode added = lib.multiAddHandle(state->multi.get(), state->handle.get());
        added != CURLM_OK) {
      throw base::Error(base::sprintf("curl_multi_add_handle: %s", lib.multiStrerror(added)));
    }
    // Over an open connection the request leaves now, and its answer waits in the socket until
    // wait() reads it.
    int running = 0;
    lib.multiPerform(state->multi.get(), &running);
  } catch (...) {
    state->failure = std::current_exception();
  }
  return PendingResponse(std::move(state));
}

PendingResponse::PendingResponse(std::unique_ptr<State> state) : state_(std::move(state)) {}
PendingResponse::PendingResponse(PendingResponse&&) noexcept = default;
PendingResponse& PendingResponse::operator=(PendingResponse&&) noexcept = default;
PendingResponse::~PendingResponse() = default;

HttpResponse PendingResponse::wait() {
  if (!state_) {
    throw base::Error("the answer was already read");
  }
  const std::unique_ptr<State> state = std::move(state_);
  if (state->failure) {
    std::rethrow_exception(state->failure);
  }
  const CurlLibrary& lib = *state->impl->curl;
  CURLM* multi = state->multi.get();
  CURLcode code = CURLE_OK;
  for (;;) {
    int running = 0;
    if (const CURLMcode performed = lib.multiPerform(multi, &running); performed != CURLM_OK) {
      throw UrlError(state->op, state->request->url, lib.multiStrerror(performed));
    }
    if (running == 0) {
      break;
    }
    // At most a second between looks, so that progress (and a cancelled context) is seen.
    if (const CURLMcode polled = lib.multiPoll(multi, nullptr, 0, 1000, nullptr);
        polled != CURLM_OK) {
      throw UrlError(state->op, state->request->url, lib.multiStrerror(polled));
    }
  }
  int left = 0;
  while (CURLMsg* message = lib.multiInfoRead(multi, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == state->handle.get()) {
      code = message->data.result;
    }
  }
  lib.multiRemoveHandle(multi, state->handle.get());
  state->impl->giveMulti(std::move(state->multi));
  return state->conclude(code);
}

}  // namespace keyvera::client::rest
