#pragma once
// The app list's rows as an item model: one line per application row, per operator sub-row of an
// expanded application and per "more" line. A block is an application's row with its sub-lines;
// blocks move as one. A new sample whose lines are the same as before sends one dataChanged for
// all lines; any other change resets the model.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QAbstractListModel>
#include <QString>

#include "model/traffic.h"
#include "ui/sent_to_chip.h"

namespace oq {

struct ListLine {
  enum class Kind { app, operatorRow, more };
  Kind kind = Kind::app;
  const AppTraffic* row = nullptr;  // the application or the operator's sub-row; none for `more`
  std::string_view appKey;          // the key of the application the line belongs to
  int hidden = 0;                   // `more`: the sub-rows not shown
  int block = 0;
  double offset = 0;                // top within its block
  double height = 0;
  bool closesPanel = false;         // the last sub-line of its block
  // The application's key, the sub-row's key, or "more-" and the application's key.
  std::string key() const;
  // The same without making a string, for all but the "more" line.
  std::string_view rowKey() const { return row ? std::string_view(row->app.key) : appKey; }
};

struct ListBlock {
  std::string key;
  int firstLine = 0;
  int lineCount = 0;
  double top = 0;  // where the block belongs; the view animates towards it
  double height = 0;
};

// What the delegate works out for a line when it first paints it, kept until the next sample.
struct LineTexts {
  bool filled = false;
  QString name;
  QString out;
  QString in;
  std::optional<SentToChip> chip;
  QString chipLabel;
};

class AppListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { KeyRole = Qt::UserRole + 1, AppKeyRole };

  using QAbstractListModel::QAbstractListModel;

  // The lines point into `apps` and `subRows`, which the model keeps alive.
  void setContent(std::shared_ptr<const std::vector<AppTraffic>> apps,
                  std::vector<std::unique_ptr<std::vector<AppTraffic>>> subRows, std::vector<ListLine> lines,
                  std::vector<ListBlock> blocks);

  const std::vector<ListLine>& lines() const { return lines_; }
  const std::vector<ListBlock>& blocks() const { return blocks_; }
  const ListLine& line(int row) const { return lines_[static_cast<size_t>(row)]; }
  LineTexts& texts(int row) const { return texts_[static_cast<size_t>(row)]; }
  double totalHeight() const;
  // The line with this key, or -1.
  int rowOf(const std::string& key) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  std::shared_ptr<const std::vector<AppTraffic>> apps_;
  std::vector<std::unique_ptr<std::vector<AppTraffic>>> subRows_;
  std::vector<ListLine> lines_;
  std::vector<ListBlock> blocks_;
  mutable std::vector<LineTexts> texts_;
};

}  // namespace oq
