#pragma once
// The host end of "ostrelquillan/questions" and the host's end of the question link to the filter
// daemon. On App's "start" it connects to the filter and registers as the one that answers
// questions; each question the filter asks goes on to App as "ask", App's "answer" goes back to the
// filter, and App's "alert" shows an ask panel and replies with the user's choice. A lost
// connection is made again after 1, 2 and 4 seconds, then every 10 seconds, without end. Whatever
// an earlier connection still reports once it has been replaced is ignored. While the system
// service says the user has not approved the filter (which would refuse them), nothing connects:
// the link is made once the approval comes.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QIcon>
#include <QObject>

#include "ask/ask_panels.h"
#include "channel/method_channel.h"

class QSocketNotifier;

namespace oq {
class DesktopAppearance;
}

namespace oq::link {
class LinkClient;
}

namespace oq::host {

struct FilterQuestionsOptions {
  using Delay = std::chrono::milliseconds;
  // The filter's manifest, which names where its link listens; by default the one shipped in
  // share/ostrelquillan.
  std::filesystem::path manifest;
  // The filter runs as root; tests run a server of their own.
  uid_t serverUser = 0;
  // Runs a task once after a delay, on the event loop; by default a single-shot timer.
  std::function<void(Delay, std::function<void()>)> after;
  // The program a process runs (/proc/PID/exe); absent when it cannot be read.
  std::function<std::optional<std::filesystem::path>(pid_t)> programOf;
  // The icon of an application by its program.
  std::function<QIcon(const std::filesystem::path&)> iconOf;
  // The ask panels' appearance and picture (see AskPanels).
  DesktopAppearance* appearance = nullptr;
  QString quillanFolder;
};

class FilterQuestions : public QObject {
  Q_OBJECT

 public:
  using Options = FilterQuestionsOptions;

  explicit FilterQuestions(ChannelHub& hub = ChannelHub::instance(), Options options = {}, QObject* parent = nullptr);
  ~FilterQuestions() override;

  AskPanels& alerts() { return alerts_; }
  bool started() const { return started_; }
  bool connected() const;
  // Attempts to connect again since the last successful registration.
  int attempt() const { return attempt_; }
  // Whether the link waits for the user's approval of the filter.
  bool waitingForApproval() const { return waitingForApproval_; }
  // What the system service says of this user: approved or not. Until it has said, the link is
  // tried as usual.
  void setApproved(bool approved);
  // The program of each row's last question, until it is answered or asked about in a panel.
  const std::map<std::string, std::filesystem::path>& bundles() const { return bundles_; }

 private:
  void handle(const MethodCall& call, MethodResult result);
  void alert(const ChannelValue& arguments, MethodResult result);
  void connect();
  void lost(uint64_t generation);
  void scheduleReconnect();
  void waitForApproval();
  void asked(uint64_t generation, const std::string& payload);
  // The current connection, or null.
  link::LinkClient* proxy() const;
  void answerFilter(const std::string& row, bool allow);

  Options options_;
  std::optional<std::string> service_;
  MethodChannel channel_;
  AskPanels alerts_;
  std::unique_ptr<link::LinkClient> connection_;
  QSocketNotifier* notifier_ = nullptr;
  // Counts connections, so that callbacks can tell whether theirs is still the current one.
  uint64_t generation_ = 0;
  bool started_ = false;
  int attempt_ = 0;
  std::optional<bool> approved_;
  bool waitingForApproval_ = false;
  std::map<std::string, std::filesystem::path> bundles_;
};

// The program a process runs, read from /proc/PID/exe.
std::optional<std::filesystem::path> programOfProcess(pid_t pid);

}  // namespace oq::host
