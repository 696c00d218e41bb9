/*
 * Derives every pane's input from WindowFacts in one pass. Search and filter run first, then the
 * check that the selection is still on screen. The map rows follow, split when an operator is
 * chosen, then the map data built from them, and last the selection's rows, label and totals. Null
 * row sets become one shared empty vector, so later steps dereference without checks; tableRows
 * and hoverLabel work from these results.
 */
#include "main/window_inputs.h"

#include <algorithm>
#include <unordered_map>

#include "model/tables/map_data_builder.h"
#include "ui/list_columns.h"

namespace oq {

namespace {

const SharedTraffic& orEmpty(const SharedTraffic& rows) {
  // Built once and shared, so the reference returned stays valid after the call.
  static const SharedTraffic empty = std::make_shared<const std::vector<AppTraffic>>();
  return rows ? rows : empty;
}

// Every row of the application replaced, in place, by its traffic to the operator and the rest.
SharedTraffic splitApp(const std::vector<AppTraffic>& rows, const std::string& app, const std::string& op) {
  auto split = std::make_shared<std::vector<AppTraffic>>();
  // Each matching row adds one entry; the one extra slot covers a single matching row without
  // regrowth.
  split->reserve(rows.size() + 1);
  for (const AppTraffic& row : rows) {
    if (row.app.key != app) {
      split->push_back(row);
      continue;
    }
    OperatorSplit parts = splitAtOperator(row, op);
    split->push_back(std::move(parts.inside));
    split->push_back(std::move(parts.outside));
  }
  return split;
}

SharedTraffic rowsKeyed(const std::vector<AppTraffic>& rows, const std::string& key) {
  auto kept = std::make_shared<std::vector<AppTraffic>>();
  for (const AppTraffic& row : rows) {
    if (row.app.key == key) kept->push_back(row);
  }
  return kept;
}

}  // namespace

WindowInputs windowInputs(const WindowFacts& facts) {
  const SharedTraffic& rows = orEmpty(facts.rows);
  const SharedTraffic& live = orEmpty(facts.live);
  WindowInputs in;
  in.onScreen = searchAndFilter(rows, facts.search, facts.filter, facts.view);

  // The selection counts only while its application is on screen and, with an operator, went there.
  if (facts.selectedApp && selectionShows(*in.onScreen, *facts.selectedApp, facts.selectedOperator)) {
    in.app = facts.selectedApp;
    in.op = facts.selectedOperator;
  }

  // With an operator, the map and live rows come from the split, and the selected row id becomes
  // the operator row's id rather than the app key.
  if (in.app && in.op) {
    in.mapRows = splitApp(*in.onScreen, *in.app, *in.op);
    in.mapLive = splitApp(*live, *in.app, *in.op);
    in.selectedRowId = operatorRowId(*in.app, *in.op);
  } else {
    in.mapRows = in.onScreen;
    in.mapLive = live;
    in.selectedRowId = in.app;
  }
  in.mapData = buildMapData(facts.homeCountry, *in.mapLive, facts.vpnCountry, in.selectedRowId, *in.mapRows);

  if (in.selectedRowId) {
    in.selectionRows = rowsKeyed(*in.mapRows, *in.selectedRowId);
    in.selectionLive = rowsKeyed(*in.mapLive, *in.selectedRowId);
    // The label is the first kept row's app name, with " · " and the operator appended when one is
    // selected; with no kept rows it stays absent.
    if (!in.selectionRows->empty()) {
      std::string label = in.selectionRows->front().app.name;
      if (in.op) label += " \u00b7 " + *in.op;
      in.selectionLabel = std::move(label);
    }
  } else {
    // Without a selection, the selection panes show every on-screen row and the whole live sample.
    in.selectionRows = in.onScreen;
    in.selectionLive = live;
  }
  in.selectionTotals = windowTotals(*in.selectionRows);
  return in;
}

std::vector<CountryRow> tableRows(const WindowFacts& facts, const WindowInputs& inputs) {
  if (!facts.countries) return {};
  std::unordered_map<std::string, std::string> names;
  // emplace keeps the first name seen for a key; keys not found fall back to the key itself in
  // nameOf.
  for (const AppTraffic& row : *inputs.mapRows) names.emplace(row.app.key, row.app.name);
  const auto nameOf = [&names](const std::string& key) {
    const auto found = names.find(key);
    return found == names.end() ? key : found->second;
  };
  const map::CountryData& countries = *facts.countries;
  const auto onMap = [&countries](const std::string& code) { return countries.anchor(code).has_value(); };
  return sortCountryRows(countryRows(nameOf, inputs.mapData, onMap, facts.view), facts.tableSort);
}

std::optional<std::string> hoverLabel(const std::optional<std::string>& hoverKey) {
  if (!hoverKey || hoverKey->find('|') != std::string::npos) return std::nullopt;
  return hoverKey;
}

}  // namespace oq
