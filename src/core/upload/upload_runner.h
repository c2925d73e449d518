#pragma once

namespace quorel {

// What an ArchiveUploader drives on its driver's thread: the long-running uploader of one
// recordings folder to one server, which reports through the UploadCallbacks it was made with.
// UploadWorker is the one that uploads; a stand-in may report fixed progress through the same
// callbacks.
class UploadRunner {
  public:
    virtual ~UploadRunner() = default;

    // Starts the work; returns at once.
    virtual void start() = 0;
    // Ends the work; no report follows once the runner is destroyed.
    virtual void stop() = 0;
    // New local data may be there.
    virtual void kick() = 0;
    // The API key was changed: read it again and resume.
    virtual void keyChanged() = 0;
    // The user asked to retry everything.
    virtual void retryAll() = 0;
};

}  // namespace quorel
