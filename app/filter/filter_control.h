#pragma once
// App's end of the "ostrelquillan/filter" channel: holds the latest known state of the network
// filter, tells its listeners when it changes, pushes the blocking rules to the host, and leads the
// user towards installing or switching on the filter when blocking needs it.
//
// Every call to the host is fire and forget: a failed or unanswered call leaves the state as it was.

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <QObject>

#include "channel/method_channel.h"
#include "filter/filter_status.h"

namespace oq {

class FilterControl : public QObject {
  Q_OBJECT

 public:
  // Installs App's handler on the channel (replacing any other); sends nothing.
  explicit FilterControl(ChannelHub& hub = ChannelHub::instance(), QObject* parent = nullptr);
  ~FilterControl() override;

  const FilterStatus& status() const { return status_; }

  // Ask the host for the state, to install, enable or disable the filter; a status in the reply
  // is taken as a report of the host's ("enable" and "disable" report later instead).
  void refresh() { ask("state"); }
  void install() { ask("install"); }
  void enable() { ask("enable"); }
  void disable() { ask("disable"); }
  // Asks the host to bring an installed filter up to this build.
  void update();

  // Sends the whole rule set: the blocked rows and the allowed rows, each sorted, and the ask-new
  // flag. Rows is any range of strings.
  template <class Rows, class Allowed>
  void setBlocked(const Rows& rows, const Allowed& allowed, bool askNew) {
    sendRules(sortedRows(rows), sortedRows(allowed), askNew);
  }

  // The one entry for the user's wish to block something: installs or enables the filter as its
  // state requires, and owes the user an explanation. The answer to that request settles it, even
  // when it repeats the state App knows: the alert for the state it brings, or none while filtering.
  // A request still under way (installing, or a switch whose outcome the host reports later)
  // settles with its outcome, the next state the host reports.
  void askForFilter();

  // Removes the channel handler; replies that arrive later are dropped.
  void dispose();

 Q_SIGNALS:
  void changed();

 private:
  template <class Rows>
  static std::vector<std::string> sortedRows(const Rows& rows) {
    std::vector<std::string> sorted(std::begin(rows), std::end(rows));
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

  void sendRules(std::vector<std::string> rows, std::vector<std::string> allowed, bool askNew);
  // Sends a state-returning call; a map reply is applied. A failed call runs onFailure. With
  // `answersUser` its reply answers the user's request.
  void ask(const std::string& method, std::function<void()> onFailure = {}, bool answersUser = false);
  void send(const std::string& method, ChannelValue arguments);
  // Applies a status from a reply or a report of the host's.
  void receive(FilterStatus next);
  void set(FilterStatus next);
  void alertIfSettled();
  void show(const FilterAlert& alert);

  MethodChannel channel_;
  FilterStatus status_;
  bool alertWhenSettled_ = false;  // the user asked and the explanation is owed
  bool requestOut_ = false;  // the user's request has not been answered yet
  bool disposed_ = false;
};

}  // namespace oq
