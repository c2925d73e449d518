#pragma once

#include <mutex>

typedef void CURLSH;

namespace quorel {

// What the requests of one client keep between them: open connections (with their TLS state), TLS
// sessions for a quick resumption when a connection has to be opened again, and resolved names.
// Without it every request would connect, and over TLS load the CA certificates and negotiate,
// anew: more time than sending a 30-second segment takes on a fast link.
//
// Requests on several threads may use one pool at once; libcurl takes the pool's locks (one per
// kind of data) around each access. A connection is used by one request at a time; a second
// request meanwhile opens its own.
class CurlConnectionPool {
  public:
    CurlConnectionPool();
    ~CurlConnectionPool();
    CurlConnectionPool(const CurlConnectionPool&) = delete;
    CurlConnectionPool& operator=(const CurlConnectionPool&) = delete;

    // The share handle for CURLOPT_SHARE; null when libcurl could not make one (the requests
    // then go without a pool).
    CURLSH* share() const { return share_; }

  private:
    static void lock(void* handle, int data, int access, void* pool);
    static void unlock(void* handle, int data, void* pool);
    std::mutex& lockFor(int data);

    CURLSH* share_ = nullptr;
    std::mutex connections_, sessions_, names_, other_;
};

}  // namespace quorel
