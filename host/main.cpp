// Ostrel Quillan: the program the user starts. One copy runs per user; a second launch brings the
// first one's window to the front and ends.

#include <QApplication>

#include "cli/command_line.h"
#include "host_program.h"
#include "instance/single_instance.h"
#include "tray/menu_bar_controller.h"
#include "view/fonts.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);  // takes Qt's own options off the command line
  QApplication::setApplicationName(QStringLiteral("ostrelquillan"));
  // The desktop entry the window belongs to, for its name and icon in the desktop's task list.
  QApplication::setDesktopFileName(QStringLiteral("ostrelquillan"));
  oq::cli::CommandLine commandLine(
      "ostrelquillan", {""},
      "Shows which applications send and receive data, to which countries and network operators.\n"
      "One copy runs per user: starting it again brings the running one's window to the front.");
  if (const auto status = commandLine.parse(argc, argv)) return *status;
  if (!commandLine.operands().empty()) return commandLine.usageError("unexpected '" + commandLine.operands()[0] + "'");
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
