/*
 * Builds the archive uploader and the project sync from the given services, owns both, and
 * forwards their callbacks to a listener that can be replaced later. Most methods hand the call
 * straight to the sync or the uploader. An upload completion first posts its notice with the
 * recording's dashboard link, then tells the listener. A shared handle to the link lets work
 * posted to the loop see whether the link still exists.
 */
#include "controller/archive_link.h"

#include "core/projects/web_url_resolver.h"
#include "core/upload/unicode_text.h"

namespace quorel {

// Without an uploadOwner the loop itself serves as the thread the uploads report on.
ArchiveLink::ArchiveLink(MainLoop& loop, Services services)
    : loop_(loop),
      notifier_(services.notifier),
      uploader_(std::make_unique<ArchiveUploader>(
          services.uploadOwner ? *services.uploadOwner : static_cast<OwnerThread&>(loop),
          std::move(services.makeUploadWorker), std::move(services.apiKey), services.notifier)),
      sync_(std::make_unique<ProjectSync>(std::move(services.syncConfig),
                                          std::move(services.projectTransport), loop,
                                          services.settings)),
      self_(std::make_shared<ArchiveLink*>(this)) {
    // Callbacks are wired in the constructor, while listener_ is still empty; each forward checks
    // its member, so events before setListener are dropped.
    connectUploader();
    connectSync();
}

ArchiveLink::~ArchiveLink() {
    // self_ goes first so posted keyChanged work finds no link; then the sync goes before the
    // uploader, both while listener_ still exists.
    self_.reset();
    sync_.reset();
    uploader_.reset();
}

void ArchiveLink::setListener(Listener listener) {
    listener_ = std::move(listener);
}

void ArchiveLink::connectUploader() {
    // The uploader and the sync belong to the link and die with it, so their callbacks may hold
    // it directly.
    uploader_->onAttentionChange = [this](bool) {
        if (listener_.attentionChanged) listener_.attentionChanged();
    };
    uploader_->onProblemChange = [this](const std::optional<std::string>&) {
        if (listener_.problemChanged) listener_.problemChanged();
    };
    uploader_->onSummariesChanged = [this] {
        if (listener_.uploadsChanged) listener_.uploadsChanged();
    };
    uploader_->onUploadCompleted = [this](const std::string& id, const std::string& title) {
        // The notice is posted before the listener hears of the completion, as the header
        // promises.
        if (notifier_) notifier_->postUploadComplete(id, title, recordingURL(id));
        if (listener_.uploadCompleted) listener_.uploadCompleted(id, title);
    };
}

void ArchiveLink::connectSync() {
    ProjectSync::Callbacks callbacks;
    callbacks.onChange = [this](const ProjectCatalog& catalog) {
        if (listener_.projectsChanged) listener_.projectsChanged(catalog);
    };
    callbacks.onSettingsChange = [this] {
        if (listener_.addressOrKeyChanged) listener_.addressOrKeyChanged();
    };
    callbacks.onUpdate = [this] {
        if (listener_.connectionChanged) listener_.connectionChanged();
    };
    sync_->setCallbacks(std::move(callbacks));
}

void ArchiveLink::setServerURL(const std::string& typed) {
    const std::string address(UnicodeText::trimmed(typed));
    // Compares the trimmed text, so " x " and "x" count as the same address and do not restart the
    // project list.
    if (address == sync_->serverURL()) return;
    sync_->setServerURL(address);
}

void ArchiveLink::setWebURLOverride(const std::string& address) {
    sync_->setWebURLOverride(address);
}

std::string ArchiveLink::webSettingsURL() const {
    return WebURLResolver::settingsURL(sync_->normalizedServer(), sync_->webURLOverride());
}

void ArchiveLink::checkAPIKeyPresence() {
    sync_->checkAPIKeyPresence();
}

void ArchiveLink::saveAPIKey(const std::string& key, KeyDone done) {
    sync_->saveAPIKey(key, std::move(done));
}

void ArchiveLink::removeAPIKey(KeyDone done) {
    // Removing the key is saving an empty one, so `done` reports the same way as for saveAPIKey.
    sync_->saveAPIKey("", std::move(done));
}

void ArchiveLink::testConnection(std::optional<std::string> candidateKey) {
    sync_->testConnection(std::move(candidateKey));
}

void ArchiveLink::startRefreshing() {
    sync_->startTimer();
}

void ArchiveLink::configureUploads(const std::filesystem::path& root) {
    // Without a valid upload server the uploader is configured with an empty address.
    uploader_->configure(root, sync_->uploadServer().value_or(""));
    // The key re-read is posted to the loop instead of run now, and is skipped if the link is
    // destroyed first.
    loop_.post([weak = std::weak_ptr<ArchiveLink*>(self_)] {
        if (auto self = weak.lock()) (*self)->uploader_->keyChanged();
    });
}

void ArchiveLink::kickUploads() {
    uploader_->kick();
}

void ArchiveLink::stopUploads() {
    uploader_->stop();
}

void ArchiveLink::retryUploads() {
    uploader_->retry();
}

std::optional<std::string> ArchiveLink::recordingURL(const std::string& id) const {
    // Uses the web override the sync holds, so a changed override changes the links of later
    // notices.
    return uploader_->recordingURL(id, sync_->webURLOverride());
}

}  // namespace quorel
