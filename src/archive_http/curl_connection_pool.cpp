/*
 * Builds one libcurl share handle through which a client's easy handles pass open connections, TLS
 * sessions and resolved names, and supplies the locking libcurl calls around each access to them.
 * The constructor sets the lock and unlock callbacks with the pool itself as user data, then asks
 * for the three kinds of data to be shared. If any step fails, the share is dropped and share()
 * reports null. The callbacks map each kind of data to its own mutex, so a request looking up a
 * connection does not wait for one storing a TLS session.
 */
#include "archive_http/curl_connection_pool.h"

#include <curl/curl.h>

#include "archive_http/curl_exchange.h"

namespace quorel {

// libcurl's one-time global set-up runs before the first share handle is made.
CurlConnectionPool::CurlConnectionPool() {
    CurlExchange::initialize();
    share_ = curl_share_init();
    if (!share_) return;
    using Lock = void (*)(CURL*, curl_lock_data, curl_lock_access, void*);
    using Unlock = void (*)(CURL*, curl_lock_data, void*);
    // Captureless lambdas convert to the plain function pointers that curl_share_setopt expects,
    // and they pass curl's enums on as ints to the private statics.
    const Lock lockFunction = [](CURL* handle, curl_lock_data data, curl_lock_access access,
                                 void* pool) {
        lock(handle, static_cast<int>(data), static_cast<int>(access), pool);
    };
    const Unlock unlockFunction = [](CURL* handle, curl_lock_data data, void* pool) {
        unlock(handle, static_cast<int>(data), pool);
    };
    bool configured =
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lockFunction) == CURLSHE_OK &&
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlockFunction) == CURLSHE_OK &&
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this) == CURLSHE_OK;
    for (const curl_lock_data data :
         {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
        configured = configured && curl_share_setopt(share_, CURLSHOPT_SHARE, data) == CURLSHE_OK;
    }
    // A half-configured share would share data without locks, so it is never handed out.
    if (!configured) {
        curl_share_cleanup(share_);
        share_ = nullptr;
    }
}

CurlConnectionPool::~CurlConnectionPool() {
    // Closes the connections still open; no request uses the pool any more.
    if (share_) curl_share_cleanup(share_);
}

std::mutex& CurlConnectionPool::lockFor(int data) {
    switch (static_cast<curl_lock_data>(data)) {
        case CURL_LOCK_DATA_CONNECT:
            return connections_;
        case CURL_LOCK_DATA_SSL_SESSION:
            return sessions_;
        case CURL_LOCK_DATA_DNS:
            return names_;
        default:
            // The share's own bookkeeping.
            return other_;
    }
}

void CurlConnectionPool::lock(void*, int data, int, void* pool) {
    static_cast<CurlConnectionPool*>(pool)->lockFor(data).lock();
}

void CurlConnectionPool::unlock(void*, int data, void* pool) {
    static_cast<CurlConnectionPool*>(pool)->lockFor(data).unlock();
}

}  // namespace quorel
