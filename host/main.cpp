// Ostrel Quillan: the program the user starts. One copy runs per user; a second launch brings the
// first one's window to the front and ends.

#include <QApplication>

#include "host_program.h"
#include "instance/single_instance.h"
#include "tray/menu_bar_controller.h"
#include "view/fonts.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ostrelquillan"));
  // Closing the window keeps the program running in the tray.
  QApplication::setQuitOnLastWindowClosed(false);

  oq::host::HostProgram host;
  oq::host::SingleInstance instance;
  if (!instance.claim()) return instance.askFirstToShow() ? 0 : 1;

  oq::loadAppFonts();
  QObject::connect(&instance, &oq::host::SingleInstance::showRequested, &host,
                   [&host] { host.menuBar().showWindow(); });
  host.start();
  return QApplication::exec();
}
