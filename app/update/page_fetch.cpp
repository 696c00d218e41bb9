#include "update/page_fetch.h"

#include <utility>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include "text/utf8.h"

namespace oq::update {
namespace {

// Enough for any real site.
constexpr int kMaxRedirects = 5;

// One fetch: owns its client, which goes when the outcome is known.
class PageFetch : public QObject {
 public:
  PageFetch(FetchOptions options, std::function<void(FetchedPage)> done, QObject* context)
      : options_(std::move(options)), done_(std::move(done)), context_(context), hasContext_(context != nullptr) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { fail("no answer in time (" + stageName() + ")"); });
    // Each step of each redirect has its own limit: a chain of slow steps meets this one.
    whole_.setSingleShot(true);
    connect(&whole_, &QTimer::timeout, this, [this] { fail("no answer in time (the whole fetch)"); });
  }

  void start(const QUrl& uri) {
    QNetworkRequest request(uri);
    if (options_.tls) request.setSslConfiguration(*options_.tls);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    reply_ = manager_.get(request);
    connect(reply_, &QNetworkReply::requestSent, this, [this] { enter(Stage::head); });
    connect(reply_, &QNetworkReply::redirected, this, [this] { enter(Stage::connect); });
    connect(reply_, &QNetworkReply::metaDataChanged, this, &PageFetch::onHead);
    connect(reply_, &QNetworkReply::readyRead, this, &PageFetch::onBody);
    connect(reply_, &QNetworkReply::finished, this, &PageFetch::onFinished);
    whole_.start(options_.wholeLimit);
    enter(Stage::connect);
  }

 private:
  enum class Stage { connect, head, body };

  void enter(Stage stage) {
    stage_ = stage;
    const auto limit = stage == Stage::connect ? options_.connectLimit
                       : stage == Stage::head  ? options_.headLimit
                                               : options_.bodyLimit;
    timer_.start(limit);
  }

  std::string stageName() const {
    switch (stage_) {
      case Stage::connect: return "connection";
      case Stage::head: return "response head";
      case Stage::body: return "body";
    }
    return {};
  }

  // The status of the response whose head is in; 0 while there is none.
  int status() const { return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }

  void onHead() {
    if (stage_ == Stage::body || finished_) return;
    const int code = status();
    if (code == 0) return;
    // A redirect, which the client follows when it may: the page it leads to decides. One it does
    // not follow ends the reply with its status.
    if (code >= 300 && code < 400) return;
    if (code != 200) return fail("HTTP " + std::to_string(code));
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > options_.maxBodyBytes) return fail(tooLarge());
    enter(Stage::body);
  }

  void onBody() {
    if (stage_ != Stage::body || finished_) return;
    body_ += reply_->readAll();
    if (body_.size() > options_.maxBodyBytes) fail(tooLarge());
  }

  void onFinished() {
    if (finished_) return;
    const int code = status();
    if (code != 0 && code != 200) return fail("HTTP " + std::to_string(code));
    if (reply_->error() != QNetworkReply::NoError) return fail(reply_->errorString().toStdString());
    if (code != 200) return fail("no HTTP status");
    if (stage_ != Stage::body) enter(Stage::body);
    onBody();
    if (finished_) return;
    if (!text::isValidUtf8(std::string_view(body_.constData(), size_t(body_.size())))) {
      return fail("the page is not well-formed UTF-8");
    }
    finish({std::string(body_.constData(), size_t(body_.size())), {}});
  }

  std::string tooLarge() const { return "the page is larger than " + std::to_string(options_.maxBodyBytes) + " bytes"; }

  void fail(std::string error) { finish({std::nullopt, std::move(error)}); }

  void finish(FetchedPage page) {
    finished_ = true;
    timer_.stop();
    whole_.stop();
    // No more signals from the reply; the client, the reply and its connection go when this
    // object does, on the next turn of the event loop (not now: the reply may be the sender of the
    // signal being handled, and aborting it inside its own signals upsets it).
    disconnect(reply_, nullptr, this, nullptr);
    body_.clear();
    deleteLater();
    if (done_ && (!hasContext_ || context_)) done_(std::move(page));
  }

  FetchOptions options_;
  std::function<void(FetchedPage)> done_;
  QPointer<QObject> context_;
  bool hasContext_;
  QNetworkAccessManager manager_;
  QNetworkReply* reply_ = nullptr;
  QTimer timer_;  // the step's limit
  QTimer whole_;  // the whole fetch's
  Stage stage_ = Stage::connect;
  QByteArray body_;
  bool finished_ = false;
};

}  // namespace

void fetchPage(const QUrl& uri, const FetchOptions& options, std::function<void(FetchedPage)> done,
               QObject* context) {
  auto* fetch = new PageFetch(options, std::move(done), context);
  fetch->start(uri);
}

}  // namespace oq::update
