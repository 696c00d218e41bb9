#pragma once
// App's end of the "ostrelquillan/questions" channel: receives the filter's questions about new
// applications and hands each to the window, sends the window's answers back, and can have the host
// show its ask panel.

#include <functional>
#include <string>

#include <QObject>

#include "channel/method_channel.h"
#include "filter/question_rules.h"

namespace oq {

class Log;
// The log of everything about questions.
const Log& questionsLog();

class FilterQuestions : public QObject {
  Q_OBJECT

 public:
  using OnAsk = std::function<void(const NewAppQuestion& question)>;

  // Installs App's handler at once (replacing any other). Every valid "ask" reaches onAsk, which
  // answers later with answer(); every host call gets an empty reply straight away.
  explicit FilterQuestions(OnAsk onAsk, ChannelHub& hub = ChannelHub::instance(), QObject* parent = nullptr);
  ~FilterQuestions() override;

  // Has the host open its link to the filter.
  void start();
  void answer(const std::string& row, bool allow);
  // The user's choice in the host's ask panel. A failed call and any reply but the texts "allow"
  // and "block" are unanswered: the connection is let through, but nobody chose.
  enum class Answer { allow = 0, block = 1, unanswered = 2 };
  // Whether the answer lets the connection through: all but a block.
  static bool allows(Answer answer) { return answer != Answer::block; }

  // Has the host ask the user in its panel; done gets the choice. Dropped once this object is gone.
  void alert(const std::string& row, const std::string& title, const std::string& body, const AskMark& mark,
             std::function<void(Answer answer)> done);

  // Removes the channel handler.
  void dispose();

 private:
  void send(const std::string& method, ChannelValue arguments);

  MethodChannel channel_;
  OnAsk onAsk_;
};

}  // namespace oq
