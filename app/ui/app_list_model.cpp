/*
 * Holds one sample of the list's lines and blocks, plus the application rows the lines point into.
 * setContent swaps in each new sample: it keeps the rows when the lines match in shape and resets
 * the model otherwise.
 */
#include "ui/app_list_model.h"

#include "ui/painting.h"

namespace oq {

std::string ListLine::key() const {
  if (kind == Kind::more) return "more-" + std::string(appKey);
  return std::string(rowKey());
}

namespace {

// Only kind, hidden count, height and row key are compared, so a sample with new row objects but
// the same rows counts as the same shape.
bool sameShape(const std::vector<ListLine>& a, const std::vector<ListLine>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].hidden != b[i].hidden || a[i].height != b[i].height ||
        a[i].rowKey() != b[i].rowKey()) {
      return false;
    }
  }
  return true;
}

}  // namespace

void AppListModel::setContent(std::shared_ptr<const std::vector<AppTraffic>> apps,
                              std::vector<std::unique_ptr<std::vector<AppTraffic>>> subRows,
                              std::vector<ListLine> lines, std::vector<ListBlock> blocks) {
  const bool same = sameShape(lines_, lines);
  // The reset begins before the members are replaced, so views read the old lines until it starts.
  if (!same) beginResetModel();
  apps_ = std::move(apps);
  subRows_ = std::move(subRows);
  lines_ = std::move(lines);
  blocks_ = std::move(blocks);
  // Cached delegate texts come from the previous sample, so they are dropped on every call.
  texts_.assign(lines_.size(), LineTexts{});
  if (!same) {
    endResetModel();
  } else if (!lines_.empty()) {
    Q_EMIT dataChanged(index(0), index(static_cast<int>(lines_.size()) - 1));
  }
}

// Blocks lie in order, so the last block's bottom is the list's height.
double AppListModel::totalHeight() const { return blocks_.empty() ? 0 : blocks_.back().top + blocks_.back().height; }

int AppListModel::rowOf(const std::string& key) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].key() == key) return static_cast<int>(i);
  }
  return -1;
}

int AppListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant AppListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const ListLine& l = line(index.row());
  switch (role) {
    case Qt::DisplayRole:
      // For example, a line with 3 hidden rows reads "3 more…".
      if (l.kind == ListLine::Kind::more) return QStringLiteral("%1 more…").arg(l.hidden);
      return plainText(l.row->app.name);
    case KeyRole: return plainText(l.key());
    case AppKeyRole: return plainText(std::string(l.appKey));
    default: return {};
  }
}

QHash<int, QByteArray> AppListModel::roleNames() const {
  QHash<int, QByteArray> names = QAbstractListModel::roleNames();
  names.insert(KeyRole, "key");
  names.insert(AppKeyRole, "appKey");
  return names;
}

}  // namespace oq
