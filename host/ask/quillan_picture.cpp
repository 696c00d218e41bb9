/*
 * Locates the header picture in a folder under appDataDir, trying the densest file first and
 * tagging it with its scale.
 */
#include "ask/quillan_picture.h"

#include <QDir>

#include "view/fonts.h"

namespace oq::host {

QString quillanFolder() { return appDataDir() + QStringLiteral("/quillan"); }

QImage findQuillanPicture(const QString& folder) {
  struct Candidate {
    const char* name;
    qreal scale;
  };
  for (const Candidate& each : {Candidate{"3.0x/quillan.png", 3}, Candidate{"2.0x/quillan.png", 2},
                                Candidate{"quillan.png", 1}}) {
    QImage picture(QDir(folder).filePath(QString::fromLatin1(each.name)));
    if (picture.isNull()) continue;
    // A 120 × 120 picture from "3.0x" reports 40 × 40, which makeHeader then scales to 26 high.
    picture.setDevicePixelRatio(each.scale);
    return picture;
  }
  return {};
}

}  // namespace oq::host
