/*
 * Streams a request body into a fresh hidden file while hashing it: the constructor creates the
 * file exclusively and starts a SHA-256, append() feeds each chunk to both, sha256Hex() finishes
 * the hash, and keepAs() syncs, closes and renames the file so that the destructor no longer
 * removes it.
 */
#include "archive_server/incoming_body.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "archive_server/content_digest.h"
#include "archive_server/storage_error.h"

namespace quorel::archive_server {
namespace {

EVP_MD_CTX* context(void* digest) {
    return static_cast<EVP_MD_CTX*>(digest);
}

}  // namespace

IncomingBody::IncomingBody(const std::filesystem::path& folder) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    // O_EXCL makes a name already taken fail with EEXIST, which tries another name, up to 16
    // times; any other error stops at once.
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        char name[48];
        std::snprintf(name, sizeof name, ".body.%016llx.part",
                      static_cast<unsigned long long>(random()));
        path_ = folder / name;
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) throw StorageError("create", path_.string(), errno);
    digest_ = EVP_MD_CTX_new();
    // The destructor does not run when the constructor throws, so the new file is closed and
    // removed here.
    if (!digest_ || EVP_DigestInit_ex(context(digest_), EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context(digest_));
        ::close(fd_);
        ::unlink(path_.c_str());
        throw std::runtime_error("SHA-256 failed");
    }
}

IncomingBody::~IncomingBody() {
    EVP_MD_CTX_free(context(digest_));
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
}

void IncomingBody::append(std::string_view bytes) {
    EVP_DigestUpdate(context(digest_), bytes.data(), bytes.size());
    size_ += bytes.size();
    // write() may take fewer bytes than asked, so the loop writes the rest; EINTR retries.
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw StorageError("write", path_.string(), errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

const std::string& IncomingBody::sha256Hex() {
    // Finishing the digest uses the context up, so the hex is computed once and cached.
    if (sha256_.empty()) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context(digest_), digest, &length) != 1)
            throw std::runtime_error("SHA-256 failed");
        sha256_ = ContentDigest::hex(digest, length);
    }
    return sha256_;
}

void IncomingBody::keepAs(const std::filesystem::path& target) {
    if (::fsync(fd_) != 0) throw StorageError("sync", path_.string(), errno);
    // fd_ is cleared even if close fails, so the destructor won't close it again; kept_ stays
    // false, so a failed keep still unlinks the file.
    if (::close(fd_) != 0) {
        fd_ = -1;
        throw StorageError("close", path_.string(), errno);
    }
    fd_ = -1;
    if (::rename(path_.c_str(), target.c_str()) != 0)
        throw StorageError("rename", target.string(), errno);
    kept_ = true;
}

}  // namespace quorel::archive_server
