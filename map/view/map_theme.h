#pragma once
// The map's colours, node label style and pulse sizes, in a dark and a light variant.

#include <QColor>
#include <QFont>
#include <QString>

namespace oq::map {

struct MapLabelStyle {
  QString family;
  int pixelSize = 10;  // logical pixels, like every other size on the map
  int weight = 600;
  QColor colour;

  QFont font() const;
  bool operator==(const MapLabelStyle&) const = default;
};

struct MapTheme {
  QColor background;   // behind and under the countries raster
  QColor land;         // countries outside the home region and their dots
  QColor eeaLand;      // home-region countries and their dots; the legend's home band
  QColor border;       // country outlines
  QColor arcFaint;     // arcs outside the selection when no application is selected
  QColor arc;          // all arcs without a selection; the selected application's arcs
  QColor arcDimmed;    // other applications' arcs while one is selected
  QColor pulseOut;     // dots of sent data; the legend's "Data out" swatch
  QColor pulseIn;      // dots of received data; the legend's "Data in" swatch
  QColor node;         // home and home-region nodes, the origin marker and its ring
  QColor foreignNode;  // nodes of foreign countries
  QColor panel;        // legend background, map-pane buttons
  QColor panelBorder;  // map-pane buttons' border
  QColor text;         // caption, home band label
  QColor textDim;      // legend labels and note, zoom icons
  MapLabelStyle labelStyle;
  double pulseOutRadius = 14.0;
  double pulseInRadius = 10.0;

  static const MapTheme& dark();
  static const MapTheme& light();

  bool operator==(const MapTheme&) const = default;
};

size_t qHash(const MapTheme& theme, size_t seed = 0);

}  // namespace oq::map
