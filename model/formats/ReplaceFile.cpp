/*
 * Replaces a file by checking the path and any existing target, filling a temporary file through
 * WriteAll, and renaming it only after flush and close have succeeded. Each failure stores its
 * errno before cleanup calls can change it, and the temporary file is then removed.
 */
#include "model/formats/ReplaceFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        // write may take fewer bytes than asked, so the loop resumes at done; an interrupted call
        // is repeated.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

HRESULT ReplaceFileContents(const std::string& path, const std::string& text, int* error)
{
    int ignored = 0;
    int& failure = error != nullptr ? *error : ignored;
    failure = 0;
    if (path.empty() || path.back() == '/') {
        failure = EINVAL;
        return E_INVALIDARG;
    }
    struct stat old {};
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (exists) {
        // Read-only means no write bit, also for a user whom permissions do not stop.
        const bool bits = (old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
        const bool allowed = bits && ::access(path.c_str(), W_OK) == 0;
        const int denied = bits && !allowed && errno == EROFS ? EROFS : EACCES;
        if (!S_ISREG(old.st_mode) || !allowed) {
            failure = !S_ISREG(old.st_mode) ? EISDIR : denied;
            return E_ACCESSDENIED;
        }
    }
    const size_t slash = path.find_last_of('/');
    // rename cannot cross file systems, hence the target's own folder: a/b.xml gives
    // a/.qvld-save-XXXXXX.
    std::string temp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
                       ".qvld-save-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        failure = errno;
        return E_FAIL;
    }
    // mkstemp creates a file only its owner can use, so the old permission bits, or 0644 for a new
    // file, are set explicitly.
    const mode_t mode = exists ? (old.st_mode & 0777) : 0644;
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
    if (!ok)
        failure = errno != 0 ? errno : EIO;
    // Closed even after a failure; close may itself report a write error.
    const bool closed = ::close(fd) == 0;
    if (ok && !closed)
        failure = errno;
    ok = closed && ok;
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        failure = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return E_FAIL;
    }
    return S_OK;
}
