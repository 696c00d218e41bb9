#pragma once
// One QCoreApplication for the whole test program, made on first use.

#include <QCoreApplication>

namespace oq {

inline void ensureQtApp() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "app_nettop_tests";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);
}

}  // namespace oq
